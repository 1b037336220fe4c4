/*
 * Runs the unpack command through Maps::UnpackMapPacks with UnpackProgress as its observer, which
 * passes per-pack progress to the progress window and polls Cancel. The failure names that come
 * back as one newline-separated text are split into a list. The entries left out go to
 * KeepPackProblems, which logs them and, past kMaxProblemLines, writes the whole list to a file.
 * PacksFailedText and the run log both end with MoreProblemsLine built from the same LeftOutList,
 * so the box and the log say the same thing about the lines they leave out.
 */
#include "kestrix_manager/manage/MapPackUnpack.h"

#include "kestrix_manager/device/KXDeviceLog.h"
#include "maps/MapPack.h"
#include "Util/PartFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace manage {

UnpackProgress::UnpackProgress(BusyReporter& report, std::function<bool()> cancelled)
    : report_(report), cancelled_(std::move(cancelled)) {}

void UnpackProgress::PackStarting(const std::string& packFile) {
    text_ = "Unpacking " + packFile;
    // Setting percent_ to 0 here means the pack's first PackProgress at 0% is not reported a
    // second time.
    percent_ = 0;
    report_.progress(text_, 0);
}

void UnpackProgress::PackProgress(std::uint64_t done, std::uint64_t total) {
    // `done` is clamped to `total`, so the value stays within 0..100. Division truncates: 999 of
    // 1000 bytes gives 99, not 100.
    const int percent = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    if (percent == percent_)
        return;  // one event per step of the gauge, not one per entry
    percent_ = percent;
    report_.progress(text_, percent);
}

bool UnpackProgress::Cancelled() {
    // An empty function never cancels. Once the answer is yes, `cancelled_` is not called again.
    if (!wasCancelled_ && cancelled_ && cancelled_())
        wasCancelled_ = true;
    return wasCancelled_;
}

MapPackUnpackOutcome UnpackChosenMapPacks(std::vector<std::string> packs, const std::string& mapFolder,
                                          const std::string& logFolder, BusyReporter& report,
                                          const std::function<bool()>& cancelled) {
    MapPackUnpackOutcome outcome;
    UnpackProgress observer(report, cancelled);
    const std::string failures = Maps::UnpackMapPacks(packs, mapFolder, observer, &outcome.problems);
    outcome.storageFolders = std::move(observer.storageFolders);
    outcome.cancelled = observer.WasCancelled();
    // For "a.ptp\nb.ptp\n" this gives "a.ptp" and "b.ptp"; the trailing newline adds no empty
    // name, and an empty text gives none.
    for (std::size_t from = 0; from < failures.size();) {
        const std::size_t end = failures.find('\n', from);
        outcome.failedPacks.push_back(failures.substr(from, end - from));
        from = end == std::string::npos ? failures.size() : end + 1;
    }
    outcome.leftOut = KeepPackProblems("KXMPanel_Manage::OnMapSearchUntarMapPack", outcome.problems, logFolder);
    return outcome;
}

namespace {

// The last line of a box that cannot show every problem: how many more, and where.
std::string MoreProblemsLine(std::size_t problems, const LeftOutList& leftOut) {
    // Only called when there are more than kMaxProblemLines, so the subtraction stays positive; 40
    // problems give "... and 25 more".
    std::string line = "... and " + std::to_string(problems - kMaxProblemLines) + " more";
    if (!leftOut.error.empty())
        return line + ", in this run's log only (" + (leftOut.path.empty() ? "" : leftOut.path + ": ") +
               leftOut.error + ")";
    if (leftOut.path.empty())
        return line;
    // `listed` falls short when the byte cap stopped the file early.
    if (leftOut.listed < problems)
        return line + "; the first " + std::to_string(leftOut.listed) + " of all " + std::to_string(problems) +
               " are listed in " + leftOut.path;
    return line + "; all " + std::to_string(problems) + " are listed in " + leftOut.path;
}

// The whole list, a line each, as far as kMaxLeftOutListBytes holds whole lines.
LeftOutList WriteLeftOutList(const std::vector<std::string>& problems, const std::string& path) {
    LeftOutList list;
    list.path = path;
    std::string text;
    for (const auto& problem : problems) {
        // The +1 is the newline. The loop stops at the first line that does not fit, so the file
        // always holds a prefix of the list, even when shorter lines later on would have fitted.
        if (text.size() + problem.size() + 1 > kMaxLeftOutListBytes)
            break;
        text += problem + "\n";
        ++list.listed;
    }
    // Private, as the run log is: the names come from the user's packs.
    if (!util::PlaceFile(path, text.data(), text.size(), 0600))
        list.error = std::strerror(errno);
    return list;
}

} // namespace

LeftOutList KeepPackProblems(const char* origin, const std::vector<std::string>& problems,
                             const std::string& logFolder) {
    LeftOutList list;
    // With no problems, nothing is logged and `path` stays empty.
    if (problems.empty())
        return list;
    const std::size_t shown = std::min(problems.size(), kMaxProblemLines);
    // Up to kMaxProblemLines nothing is written beside the log and `path` stays empty.
    if (problems.size() > shown) {
        if (logFolder.empty())
            list.error = "no storage folder to list them in";
        else
            list = WriteLeftOutList(problems, logFolder + "/" + kLeftOutListName);
    }
    // What the run log cannot keep of a list it could not place elsewhere, it keeps for
    // this run at least.
    const std::size_t logged = list.error.empty() ? shown : problems.size();
    const std::string lineStart = std::string("\n") + origin + ": ";
    // front() needs the empty list to have returned above.
    std::string block = problems.front();
    for (std::size_t i = 1; i < logged; ++i)
        block += lineStart + problems[i];
    if (logged < problems.size())
        block += lineStart + MoreProblemsLine(problems.size(), list);
    KXDeviceLog(origin, block);
    return list;
}

std::string PacksFailedText(const std::vector<std::string>& failedPacks, const std::vector<std::string>& problems,
                            const LeftOutList& leftOut) {
    std::string text;
    if (!failedPacks.empty()) {
        text = "The following files failed to unpack:\n";
        for (const auto& name : failedPacks)
            text += name + "\n";
        text += "Please try again.";
    }
    if (!problems.empty()) {
        // A blank line separates the failed packs from the entries left out when both are present.
        if (!text.empty())
            text += "\n\n";
        text += "Left out of the map packs:";
        const std::size_t shown = std::min(problems.size(), kMaxProblemLines);
        for (std::size_t i = 0; i < shown; ++i)
            text += "\n" + problems[i];
        // With the default `leftOut`, the line gives only the count.
        if (problems.size() > shown)
            text += "\n" + MoreProblemsLine(problems.size(), leftOut);
    }
    return text;
}

std::string StorageFolderFailedText(const std::string& folder) {
    return "Unable to create map pack storage folder. Make sure you have the privileges in your map folder. "
           "Map folder: " +
           folder;
}

} // namespace manage
