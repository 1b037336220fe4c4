/*
 * Turns a list of given files into a send to the device in two phases. PrepareSend does the slow
 * part, reporting progress through a BusyReporter and asking a cancel callback. It unpacks map
 * packs into a private folder, keeps only the maps for the vehicle when every file was a pack, and
 * reads images for the startup screen. FinishSendRequest then takes that PreparedSend through the
 * user's boxes by way of SendRequestSteps: unpacking problems, startup-screen use, replacing files
 * on the device, the file limit, confirmation and invalid names. It ends by starting the send with
 * the final list and folder, or by discarding the folder.
 */
#include "kestrix_manager/manage/SendRequest.h"

#include "kestrix_manager/device/KXDeviceLog.h"
#include "kestrix_manager/manage/FileKinds.h"
#include "kestrix_manager/manage/MapPackUnpack.h"
#include "kestrix_manager/manage/PageHelpers.h"
#include "kestrix_manager/manage/SendWorker.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "maps/MapPack.h"
#include "maps/MapPackExtract.h"
#include "maps/MapSelection.h"
#include "Util/PrivateFolder.h"

#include <algorithm>
#include <filesystem>

namespace manage {
namespace {

constexpr const char* kHandler = "KXMPanel_Manage::OnKXCopyFilesFromPC";

// Without a folder to unpack into, every pack of the list fails as a whole.
Maps::MapPackExtractResult EveryPackFailed(const std::vector<std::string>& list) {
    // fileCount starts at every file and drops by one per pack, so it ends as the number of plain
    // files left to send. anyExtracted stays false.
    Maps::MapPackExtractResult result;
    result.fileCount = static_cast<std::int32_t>(list.size());
    for (const auto& path : list) {
        if (Maps::IsMapPackPath(path)) {
            result.anyFailed = true;
            result.failedPacks.push_back(Maps::PackFileName(path));
            --result.fileCount;
        } else {
            result.filesToSend.push_back(path);
        }
    }
    return result;
}

} // namespace

const char* const kExtractingBusyText = "Extracting Map Pack(s), this may take a few seconds...";
const char* const kVerifyingBusyText = "Verifying Maps, this may take a few seconds...";
const char* const kReadingImageBusyText = "Reading the image for the Kestrix startup screen...";

const char* const kNothingLeftText = "No maps matching the Kestrix vehicle could be found. No maps were copied.";

const char* const kDropRefusedText =
    "Only images, map (.ptm), ROM (.rom), datalog preset (.cfg), or datalog (.log, .csv, .gz) files can be "
    "copied to the Kestrix.";

const char* SendBoxCaption(SendBox box) {
    switch (box) {
    case SendBox::DropRefused:
        return "File Import Error";
    case SendBox::NotConnected:
    case SendBox::TooManyFiles:
        return "Kestrix File Copy Error";
    case SendBox::PacksFailed:
    case SendBox::InvalidName:
        return "Kestrix Manager Error";
    case SendBox::NothingLeft:
        return "Kestrix Manager";
    case SendBox::StartupScreen:
        return "Confirm startup screen";
    case SendBox::ReplaceFiles:
        return "Confirm File Replace";
    case SendBox::ConfirmCopy:
        return "Confirm File Copy";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string ReplaceFilesText(size_t existing, size_t others) {
    return "This operation will overwrite " + std::to_string(existing) +
           " Files.\n Would you like to overwrite those files (yes) Only copy " + std::to_string(others) +
           " non-overwritting files (no) or cancel the operation (cancel)";
}

std::string ConfirmCopyText(size_t count) {
    return "Are you sure you want to copy these " + std::to_string(count) + " file(s) to the Kestrix?";
}

std::string InvalidNameText(const std::string& characters) {
    return "File name contains invalid characters. Remove \" " + characters +
           " \" characters from the file name to transfer this map.";
}

// Only the part after the last '/' is checked. Each bad character is reported once, in the order
// of INVALID_FILE_NAME_CHARS, however often it appears.
std::string FindInvalidFileNameChars(const std::string& localPath) {
    const auto slash = localPath.rfind('/');
    const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    std::string found;
    for (const char* c = INVALID_FILE_NAME_CHARS; *c; ++c)
        if (name.find(*c) != std::string::npos)
            found += *c;
    return found;
}

namespace {

// Boxes 3 and 4: the packs that failed and the entries left out, then whether anything
// is left to send.
bool ReportUnpacking(const PreparedSend& prepared, SendRequestSteps& steps) {
    // A pack damaged half way still sends what came out whole; the user hears which
    // packs failed and what was left out of each.
    const std::string packsFailed =
        PacksFailedText(prepared.unpacked.failedPacks, prepared.unpacked.problems, prepared.leftOut);
    // An empty text means no pack failed and nothing was left out, so no box is shown.
    if (!packsFailed.empty())
        steps.ask(SendBox::PacksFailed, packsFailed);
    // Nothing unpacked, or nothing in the packs fits the vehicle: the user hears it
    // rather than nothing.
    if (prepared.files.empty()) {
        steps.ask(SendBox::NothingLeft, kNothingLeftText);
        return false;
    }
    return true;
}

// What the files of a request are, besides being sent: images made into the startup
// screen (never sent themselves) and files already on the device.
struct FileChecks {
    std::vector<std::string> skip;      // left out of the list
    std::vector<std::string> existing;  // their device path is in the last listing
    std::string startupPath;            // the converted screen, when the last conversion worked
    bool startupScreen = false;         // an image was taken up for the startup screen
};

bool IsStartupScreenImage(const std::string& path) {
    // IsImageFile takes ".fb", but it is never made into a startup screen; CheckFiles treats it as
    // an ordinary file to send.
    const std::string ext = LowerCaseExtension(SendFileName(path));
    return IsImageFile(ext) && ext != ".fb";
}

const PreparedStartupScreen* PreparedFor(const std::vector<PreparedStartupScreen>& screens, const std::string& path) {
    for (const auto& screen : screens)
        if (screen.image == path)
            return &screen;
    return nullptr;
}

// Each image of the list read and fitted to the screen; false when cancelled. A Cancel
// asked for while an image was read ends the request, whatever the read came to.
bool PrepareStartupScreens(PreparedSend& prepared, BusyReporter& report, const std::function<bool()>& cancelled) {
    for (const auto& path : prepared.files) {
        // An image already prepared, for example one listed twice, is read only once.
        if (!IsStartupScreenImage(path) || PreparedFor(prepared.startupScreens, path))
            continue;
        report.progress(kReadingImageBusyText, 0);
        int shown = 0;
        PreparedStartupScreen screen;
        screen.image = path;
        // Assigning through the base part fills in the picture's result and keeps `image` set
        // above.
        static_cast<StartupScreenPicture&>(screen) = ReadStartupScreenPicture(
            path, kStartupScreenWidth, kStartupScreenHeight,
            [&](int percent) {
                if (percent != shown)
                    report.progress(kReadingImageBusyText, shown = percent);
            },
            cancelled);
        // A read that failed for another reason, such as damage, is still kept; its result goes to
        // the conversion later.
        if (screen.read == PictureRead::Cancelled || cancelled())
            return false;
        prepared.startupScreens.push_back(std::move(screen));
    }
    return true;
}

FileChecks CheckFiles(const std::vector<std::string>& list, const std::string& folder, bool confirm,
                      const std::vector<PreparedStartupScreen>& screens, SendRequestSteps& steps) {
    FileChecks checks;
    bool converted = false;
    // Without a folder the output path is empty, and the conversion is given that.
    const std::string output = folder.empty() ? std::string() : folder + "/" + STARTUP_SCREEN_FILE_NAME;
    for (const auto& path : list) {
        const std::string name = SendFileName(path);
        const std::string ext = LowerCaseExtension(name);
        if (!IsImageFile(ext) || ext == ".fb") {
            // Ordinary files are looked up under the device folder for their extension, with the
            // name they will be sent under.
            if (steps.onDevice(GetKXFolderForFile(ext) + "/" + name))
                checks.existing.push_back(path);
            continue;
        }
        // The image is skipped even when the device takes no startup screen; then it is simply
        // dropped.
        checks.skip.push_back(path);  // the image itself is never sent
        if (!steps.startupScreenSupported())
            continue;
        checks.startupScreen = true;
        // Without confirmation every image is converted. Any answer other than Yes leaves this
        // image unconverted.
        if (confirm && steps.ask(SendBox::StartupScreen,
                                 "Would you like to use this image for the Kestrix startup screen?") != SendAnswer::Yes)
            continue;
        // the last conversion decides
        converted = steps.convertStartupScreen(path, PreparedFor(screens, path), output);
    }
    // `converted` is overwritten on each image, so a later failure clears an earlier success.
    if (converted)
        checks.startupPath = output;
    return checks;
}

// Box 6 for files already on the device: false on Cancel; No leaves them out.
bool AskAboutExisting(const std::vector<std::string>& list, FileChecks& checks, SendRequestSteps& steps) {
    if (checks.existing.empty())
        return true;
    // Clamped at zero. Example: a list of 10 with 3 files on the device and 2 skipped images gives
    // 5 others.
    const size_t others = list.size() - std::min(list.size(), checks.existing.size() + checks.skip.size());
    switch (steps.ask(SendBox::ReplaceFiles, ReplaceFilesText(checks.existing.size(), others))) {
    case SendAnswer::Cancel:
        return false;
    case SendAnswer::No:
        // Any answer other than Cancel or No keeps the existing files, so they are overwritten.
        checks.skip.insert(checks.skip.end(), checks.existing.begin(), checks.existing.end());
        return true;
    default:
        return true;
    }
}

void RemoveSkipped(std::vector<std::string>& list, const std::vector<std::string>& skip) {
    for (const auto& s : skip) {
        // Each skip entry removes only the first match, so a path listed twice and skipped once is
        // still sent once.
        const auto at = std::find(list.begin(), list.end(), s);
        if (at != list.end())
            list.erase(at);
    }
}

// Box 9 for each file whose name the device cannot take, whatever was answered before.
bool NamesFit(const std::vector<std::string>& list, SendRequestSteps& steps) {
    // Every file is checked even after a failure, so each bad name gets its own box.
    bool fit = true;
    for (const auto& path : list) {
        const std::string characters = FindInvalidFileNameChars(path);
        if (!characters.empty()) {
            fit = false;
            steps.ask(SendBox::InvalidName, InvalidNameText(characters));
        }
    }
    return fit;
}

} // namespace

bool SendDeviceConnected(SendRequestSteps& steps) {
    if (steps.isConnected())
        return true;
    steps.ask(SendBox::NotConnected, "Please connect to an Kestrix first.");
    return false;
}

PreparedSend PrepareSend(std::vector<std::string> given, const SendTarget& target, BusyReporter& report,
                         const std::function<bool()>& cancelled) {
    PreparedSend prepared;
    // An empty folder is only logged; EveryPackFailed then reports each pack as failed.
    prepared.folder = util::MakePrivateFolder(target.tempFolder, "send");
    if (prepared.folder.empty())
        KXDeviceLog(kHandler, "no private folder for this send below " + target.tempFolder);
    // Later cancel checks go through `progress`, so one cancel is seen by the unpacking, the
    // matching and the image reads alike.
    UnpackProgress progress(report, cancelled);
    prepared.unpacked = prepared.folder.empty() ? EveryPackFailed(given)
                                                : Maps::ExtractMapPacks(given, prepared.folder, &progress);
    prepared.leftOut = KeepPackProblems(kHandler, prepared.unpacked.problems, target.logFolder);
    prepared.files = prepared.unpacked.filesToSend;
    bool stopped = prepared.unpacked.cancelled;

    // The vehicle match decides only when every file given was a pack: only then are
    // the maps read.
    const Maps::MapPackExtractResult& unpacked = prepared.unpacked;
    // fileCount equal to packsExtracted means every given file was a pack that unpacked.
    if (!stopped && unpacked.anyExtracted && unpacked.fileCount == unpacked.packsExtracted) {
        report.progress(kVerifyingBusyText, 0);
        int shown = 0;
        Maps::KxMapVerificationResult selection = Maps::SelectMapsForDevice(
            unpacked, target.deviceModel, target.settings, [&](std::size_t done, std::size_t total) {
                // Example: 37 of 200 maps checked gives 18, and a box update is sent only when
                // that number changes.
                const int percent = static_cast<int>(done * 100 / total);
                if (percent != shown)
                    report.progress(kVerifyingBusyText, shown = percent);
                // Returning false stops the matching.
                return !progress.Cancelled();
            });
        stopped = selection.stopped;
        prepared.files = std::move(selection.keptMaps);
    }
    // Records whether the stop came before the images were read, for the log line below.
    const bool mapsStopped = stopped;
    if (!stopped && target.startupScreen)
        stopped = !PrepareStartupScreens(prepared, report, [&] { return progress.Cancelled(); });

    if (stopped) {
        KXDeviceLog(kHandler, mapsStopped ? "cancelled while unpacking or matching the maps"
                                          : "cancelled while reading the startup screen picture");
        // The `cancelled` flag makes FinishSendRequest discard the folder without showing any box.
        prepared.files.clear();
        prepared.cancelled = true;
    }
    return prepared;
}

SendRequestResult FinishSendRequest(PreparedSend prepared, SendRequestSteps& steps) {
    SendRequestResult outcome;
    if (prepared.cancelled || !ReportUnpacking(prepared, steps)) {
        steps.discard(prepared.folder);
        return outcome;
    }
    std::vector<std::string> list = std::move(prepared.files);
    // Read once, so every later box follows the same setting.
    const bool confirm = steps.confirmImporting();
    FileChecks checks = CheckFiles(list, prepared.folder, confirm, prepared.startupScreens, steps);
    // The converted screen joins the list after the on-device check, so it counts toward the limit
    // and the name check but never toward the replace box.
    if (!checks.startupPath.empty())
        list.push_back(checks.startupPath);
    bool proceed = AskAboutExisting(list, checks, steps);
    RemoveSkipped(list, checks.skip);

    // An empty list stops without a box of its own; earlier boxes have already told why.
    if (list.empty()) {
        proceed = false;
    } else if (proceed && list.size() > kMaxFilesPerSend) {
        steps.ask(SendBox::TooManyFiles, "Too many files selected to copy. 100 is the maximum");
        proceed = false;
    }
    // When an image was taken up, the startup screen box stands in for the copy confirmation.
    if (!checks.startupScreen && proceed && confirm)
        proceed = steps.ask(SendBox::ConfirmCopy, ConfirmCopyText(list.size())) == SendAnswer::Yes;
    // NamesFit is called before the && so its boxes appear even when `proceed` is already false.
    proceed = NamesFit(list, steps) && proceed;

    if (proceed) {
        outcome.started = true;
        // The list is copied into the result before it is moved into the send.
        outcome.files = list;
        steps.startSend(std::move(list), prepared.folder);
    } else {
        steps.discard(prepared.folder);
    }
    return outcome;
}

} // namespace manage
