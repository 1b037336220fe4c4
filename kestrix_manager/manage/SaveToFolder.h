#pragma once
// Saving the files of a finished copy into the folder the user chose. A file that is
// already there is replaced only when the user says so, and only once the new copy is
// whole: the copy is written under a part name in the same folder and renamed over
// the old file, so a failed copy (a full disk, a folder that cannot be written) leaves
// the old file as it was. Part files that a killed save left are removed the next time
// a save writes into that folder.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/UserQuestions.h"
#include "kxm_util/file/OutputBound.h"

#include <cstddef>
#include <string>
#include <vector>

namespace manage {

// The folder dialog's message for `count` files.
std::string SaveFolderDialogMessage(size_t count);

class SaveToFolder {
public:
    SaveToFolder(UserQuestions& questions, BusyReporter& reporter);
    void setPause(Pause pause) { pause_ = std::move(pause); }
    // Tells the free space of the chosen folder's disk: a file that would take it below
    // its margin is not saved (the decompressed logs of a copy can be large).
    void setDiskSpaceProbe(KXMUtil::File::DiskSpaceProbe probe) { probe_ = std::move(probe); }

    // Saves `files` into `folder`, then reports `problems` (the copy's transformation
    // problems) once. Returns how many files were saved.
    size_t run(const std::vector<std::string>& files, const std::string& folder,
               const std::vector<std::string>& problems);

private:
    bool saveOne(const std::string& source, const std::string& folder);

    UserQuestions& questions_;
    BusyReporter& reporter_;
    Pause pause_;
    KXMUtil::File::DiskSpaceProbe probe_ = KXMUtil::File::QueryDiskSpace;
};

// Copies `source` to `destination` through a part file beside the destination (see
// Util/PartFile.h), synced before it takes the name. With `replace` an existing
// destination is replaced by the rename and its mode kept; without, an existing
// destination is refused. Throws std::filesystem::filesystem_error; nothing is left
// behind on failure and an existing destination is untouched.
void CopyIntoPlace(const std::string& source, const std::string& destination, bool replace);

} // namespace manage
