#include "kestrix_manager/manage/SendRequest.h"

#include "kestrix_manager/device/KXDeviceLog.h"
#include "kestrix_manager/manage/FileKinds.h"
#include "kestrix_manager/manage/MapPackUnpack.h"
#include "kestrix_manager/manage/PageHelpers.h"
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

std::string FileNameOf(const std::string& path) {
    // As the send worker names the device file.
    return std::filesystem::path(path).filename().string();
}

void RemoveFolder(const std::string& folder) {
    if (folder.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Without a folder to unpack into, every pack of the list fails as a whole.
Maps::MapPackExtractResult EveryPackFailed(const std::vector<std::string>& list) {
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

std::string FindInvalidFileNameChars(const std::string& localPath) {
    const auto slash = localPath.rfind('/');
    const std::string name = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
    std::string found;
    for (const char* c = INVALID_FILE_NAME_CHARS; *c; ++c)
        if (name.find(*c) != std::string::npos)
            found += *c;
    return found;
}

SendRequestResult RunSendRequest(std::unique_ptr<std::vector<std::string>> given, SendRequestSteps& steps) {
    SendRequestResult outcome;
    if (!given)
        return outcome;
    if (!steps.isConnected()) {
        steps.ask(SendBox::NotConnected, "Please connect to an Kestrix first.");
        return outcome;
    }

    // Unpacking, for every request.
    const std::string folder = util::MakePrivateFolder(steps.tempFolder(), "send");
    if (folder.empty())
        KXDeviceLog(kHandler, "no private folder for this send below " + steps.tempFolder());
    steps.beginBusy("Extracting Map Pack(s), this may take a few seconds...");
    Maps::MapPackExtractResult unpacked =
        folder.empty() ? EveryPackFailed(*given) : Maps::ExtractMapPacks(*given, folder);
    given.reset();
    steps.endBusy();
    LogPackProblems(kHandler, unpacked.problems);
    // A pack damaged half way still sends what came out whole; the user hears which
    // packs failed and what was left out of each.
    const std::string packsFailed = PacksFailedText(unpacked.failedPacks, unpacked.problems);
    if (!packsFailed.empty())
        steps.ask(SendBox::PacksFailed, packsFailed);
    if (unpacked.filesToSend.empty()) {
        steps.ask(SendBox::NothingLeft, kNothingLeftText);
        RemoveFolder(folder);
        return outcome;
    }
    std::vector<std::string> list = unpacked.filesToSend;

    // The vehicle match decides only when every file given was a pack.
    steps.beginBusy("Verifying Maps, this may take a few seconds...");
    const Maps::KxMapVerificationResult selection =
        Maps::SelectMapsForDevice(unpacked, steps.deviceModel(), steps.deviceSettings());
    steps.endBusy();
    if (unpacked.fileCount == unpacked.packsExtracted && unpacked.anyExtracted) {
        list = selection.keptMaps;
        // Nothing in the packs fits the vehicle: the user hears it rather than nothing.
        if (list.empty()) {
            steps.ask(SendBox::NothingLeft, kNothingLeftText);
            RemoveFolder(folder);
            return outcome;
        }
    }

    const bool confirm = steps.confirmImporting();
    std::vector<std::string> skip;
    std::vector<std::string> existing;
    std::string startupPath;
    bool converted = false;
    bool startupScreen = false;
    for (const auto& path : list) {
        const std::string name = FileNameOf(path);
        const std::string ext = LowerCaseExtension(name);
        if (IsImageFile(ext) && ext != ".fb") {
            if (!steps.startupScreenSupported()) {
                skip.push_back(path);
                continue;
            }
            startupScreen = true;
            if (confirm && steps.ask(SendBox::StartupScreen,
                                     "Would you like to use this image for the Kestrix startup screen?") !=
                               SendAnswer::Yes) {
                skip.push_back(path);
                continue;
            }
            const std::string output = folder.empty() ? std::string() : folder + "/" + STARTUP_SCREEN_FILE_NAME;
            converted = steps.convertStartupScreen(path, output);
            skip.push_back(path);  // the image itself is never sent
            if (converted)
                startupPath = output;
            continue;
        }
        if (steps.onDevice(GetKXFolderForFile(ext) + "/" + name))
            existing.push_back(path);
    }
    if (converted)
        list.push_back(startupPath);
    bool proceed = true;

    if (!existing.empty()) {
        const size_t others = list.size() - std::min(list.size(), existing.size() + skip.size());
        switch (steps.ask(SendBox::ReplaceFiles, ReplaceFilesText(existing.size(), others))) {
        case SendAnswer::Cancel:
            proceed = false;
            break;
        case SendAnswer::No:
            skip.insert(skip.end(), existing.begin(), existing.end());
            break;
        default:
            break;
        }
    }
    for (const auto& s : skip) {
        const auto at = std::find(list.begin(), list.end(), s);
        if (at != list.end())
            list.erase(at);
    }

    if (list.empty()) {
        proceed = false;
    } else if (proceed && list.size() > kMaxFilesPerSend) {
        steps.ask(SendBox::TooManyFiles, "Too many files selected to copy. 100 is the maximum");
        proceed = false;
    }
    if (!startupScreen && proceed && confirm)
        proceed = steps.ask(SendBox::ConfirmCopy, ConfirmCopyText(list.size())) == SendAnswer::Yes;
    for (const auto& path : list) {
        const std::string characters = FindInvalidFileNameChars(path);
        if (!characters.empty()) {
            proceed = false;
            steps.ask(SendBox::InvalidName, InvalidNameText(characters));
        }
    }

    if (proceed) {
        outcome.started = true;
        outcome.files = list;
        steps.startSend(std::move(list), folder);
    } else {
        RemoveFolder(folder);
    }
    return outcome;
}

} // namespace manage
