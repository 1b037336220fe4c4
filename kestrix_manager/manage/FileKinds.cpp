/*
 * Decides from a lower-cased extension whether the Kestrix accepts a file and which device folder
 * it goes into, and filters a list of paths by the connected generation. A V3 accepts everything
 * earlier generations do, plus every datalog extension and the config extension.
 */
#include "kestrix_manager/manage/FileKinds.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/manage/PageHelpers.h"

namespace {
// Generation index of a V3 board (KXConnection::generationIndex).
constexpr int kGenerationV3 = 2;
} // namespace

bool IsImageFile(const std::string& extension) {
    for (const char* image : {".png", ".bmp", ".gif", ".jpeg", ".jpg", ".fb"})
        if (extension == image)
            return true;
    return false;
}

bool IsDatalogFile(const std::string& extension) {
    return extension == LOG_FILE_EXTENSION || extension == CSV_FILE_EXTENSION || extension == GZIP_FILE_EXTENSION;
}

// Of the datalog extensions only ".log" is accepted here; ".csv" and ".gz" need a V3.
bool IsSendableFile(const std::string& extension) {
    return IsImageFile(extension) || extension == MAP_FILE_EXTENSION || extension == MAP_PACK_FILE_EXTENSION ||
           extension == ROM_FILE_EXTENSION || extension == LOG_FILE_EXTENSION;
}

bool IsSendableFileV3(const std::string& extension) {
    return IsSendableFile(extension) || IsDatalogFile(extension) || extension == CONFIG_FILE_EXTENSION;
}

// The order of the tests decides the folder; any other extension, map and map pack included, falls
// through to "maps".
std::string GetKXFolderForFile(const std::string& extension) {
    if (extension == ROM_FILE_EXTENSION)
        return "dump";
    if (IsDatalogFile(extension))
        return "datalog";
    if (extension == CONFIG_FILE_EXTENSION)
        return "presets";
    if (IsImageFile(extension))
        return "images";
    return "maps";
}

std::unique_ptr<std::vector<std::string>> ClassifyFiles(const std::vector<std::string>& paths, bool isV3) {
    auto accepted = std::make_unique<std::vector<std::string>>();
    for (const auto& path : paths) {
        // The whole path, as the device's kinds are told by the text after the last '.'.
        const std::string ext = LowerCaseExtension(path);
        // No extension means no kind to test, so the path is skipped.
        if (ext.empty())
            continue;
        if (isV3 ? IsSendableFileV3(ext) : IsSendableFile(ext))
            accepted->push_back(path);
    }
    // Null rather than an empty list, so a caller tests one pointer for nothing to send.
    if (accepted->empty())
        return nullptr;
    return accepted;
}

std::unique_ptr<std::vector<std::string>> ClassifyFiles(const std::vector<std::string>& paths,
                                                        const KXConnection& connection) {
    // Any generation index other than 2 counts as not V3.
    return ClassifyFiles(paths, connection.generationIndex() == kGenerationV3);
}
