/*
 * Builds the update and release-notes addresses from the product hosts, words the update failure
 * message, and clears old subfolders from a folder.
 */
#include "kestrix_manager/shell/ProgramUpdateFiles.h"

#include "Util/ProductData.h"

#include <filesystem>
#include <vector>

namespace kxm {

std::string BuildUpdateBaseUrl() { return "https://" + product::StaticDownloadHost() + "/Update/KestrixManager/"; }

std::string BuildReleaseNotesUrl() { return "https://" + product::ReleaseNotesHost() + "/support/releasenotes"; }

std::string ProgramUpdateFailureText(const std::string& step, const std::string& why) {
    return "The Kestrix Manager update could not be " + step + ": " + why +
           ".\n\nKestrix Manager will go on with the installed version.";
}

} // namespace kxm

// Collects matching subfolders first and removes them only after the listing ends, so removal
// never disturbs the iterator.
void RemoveOtherFiles(const std::string& folder, const std::string& keep) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> drop;
    // A listing error ends the walk early; what was already collected is still removed.
    for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // symlink_status: a link is never taken for the folder it points to.
        if (fs::is_directory(it->symlink_status(sec)) && it->path().filename().string() != keep)
            drop.push_back(it->path());
    }
    for (const auto& path : drop) {
        std::error_code rec;
        // Each folder's error is ignored, so one failure does not stop the rest.
        fs::remove_all(path, rec);
    }
}
