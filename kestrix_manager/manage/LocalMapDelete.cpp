/*
 * Asks the user once, then deletes the given map files, showing each failure in an error box of
 * its own.
 */
#include "kestrix_manager/manage/LocalMapDelete.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace manage {

std::string DeleteMapsQuestion(size_t count) {
    // A count of 1 gives "this file" and 3 gives "these 3 files"; 0 also takes the plural form.
    const std::string what = count == 1 ? "this file" : "these " + std::to_string(count) + " files";
    return "Are you sure you want to remove " + what + " from your computer?";
}

bool DeleteLocalMaps(const std::vector<std::string>& paths, UserQuestions& questions) {
    if (!questions.askYesNo("Confirm Map Delete", DeleteMapsQuestion(paths.size())))
        return false;
    for (const auto& path : paths) {
        std::error_code ec;
        // When the status cannot be read, the path counts as absent and is passed over without an
        // error box.
        if (!fs::exists(fs::symlink_status(path, ec)))
            continue;
        // remove() takes files and empty folders alike; only a file is a map to delete.
        if (fs::is_directory(fs::symlink_status(path, ec)) || !fs::remove(path, ec) || ec)
            questions.showError("Map Delete Error", "Unable to remove " + path);
    }
    return true;
}

} // namespace manage
