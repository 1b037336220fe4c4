#include "kestrix_manager/manage/MapPackUnpack.h"

#include "kestrix_manager/device/KXDeviceLog.h"
#include "maps/MapPack.h"

#include <algorithm>

namespace manage {

UnpackProgress::UnpackProgress(BusyReporter& report, std::function<bool()> cancelled)
    : report_(report), cancelled_(std::move(cancelled)) {}

void UnpackProgress::PackStarting(const std::string& packFile) {
    text_ = "Unpacking " + packFile;
    percent_ = 0;
    report_.progress(text_, 0);
}

void UnpackProgress::PackProgress(std::uint64_t done, std::uint64_t total) {
    const int percent = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done, total) * 100 / total);
    if (percent == percent_)
        return;  // one event per step of the gauge, not one per entry
    percent_ = percent;
    report_.progress(text_, percent);
}

bool UnpackProgress::Cancelled() {
    if (!wasCancelled_ && cancelled_ && cancelled_())
        wasCancelled_ = true;
    return wasCancelled_;
}

MapPackUnpackOutcome UnpackChosenMapPacks(std::vector<std::string> packs, const std::string& mapFolder,
                                          BusyReporter& report, const std::function<bool()>& cancelled) {
    MapPackUnpackOutcome outcome;
    UnpackProgress observer(report, cancelled);
    const std::string failures = Maps::UnpackMapPacks(packs, mapFolder, observer, &outcome.problems);
    outcome.storageFolders = std::move(observer.storageFolders);
    outcome.cancelled = observer.WasCancelled();
    for (std::size_t from = 0; from < failures.size();) {
        const std::size_t end = failures.find('\n', from);
        outcome.failedPacks.push_back(failures.substr(from, end - from));
        from = end == std::string::npos ? failures.size() : end + 1;
    }
    LogPackProblems("KXMPanel_Manage::OnMapSearchUntarMapPack", outcome.problems);
    return outcome;
}

void LogPackProblems(const char* origin, const std::vector<std::string>& problems) {
    if (problems.empty())
        return;
    const std::string lineStart = std::string("\n") + origin + ": ";
    std::string block = problems.front();
    for (std::size_t i = 1; i < problems.size(); ++i)
        block += lineStart + problems[i];
    KXDeviceLog(origin, block);
}

std::string PacksFailedText(const std::vector<std::string>& failedPacks, const std::vector<std::string>& problems) {
    std::string text;
    if (!failedPacks.empty()) {
        text = "The following files failed to unpack:\n";
        for (const auto& name : failedPacks)
            text += name + "\n";
        text += "Please try again.";
    }
    if (!problems.empty()) {
        if (!text.empty())
            text += "\n\n";
        text += "Left out of the map packs:";
        const std::size_t shown = std::min(problems.size(), kMaxProblemLines);
        for (std::size_t i = 0; i < shown; ++i)
            text += "\n" + problems[i];
        if (problems.size() > shown)
            text += "\n... and " + std::to_string(problems.size() - shown) + " more (see the log)";
    }
    return text;
}

std::string StorageFolderFailedText(const std::string& folder) {
    return "Unable to create map pack storage folder. Make sure you have the privileges in your map folder. "
           "Map folder: " +
           folder;
}

} // namespace manage
