/*
 * Settings kept as a file configuration whose only writes go through Flush: the whole
 * configuration is rendered to UTF-8 text in memory, compared with the text last known to be on
 * disk, and only changed text is placed with mode 0600.
 */
#include "kestrix_manager/KXMSettingsFile.h"

#include "Util/PartFile.h"

#include <wx/mstream.h>

#include <cerrno>

KXMSettingsFile::KXMSettingsFile(const std::string& path)
    : wxFileConfig("KXM", "Vrex Tuning", wxString::FromUTF8(path), wxEmptyString,
                   path.empty() ? 0 : wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH, wxConvAuto()),
      path_(path) {
    // The toolkit's flush would replace the file unsafely when this object goes.
    DisableAutoSave();
    // The loaded text is taken as what the file holds, so a run that changes nothing never
    // rewrites it.
    written_ = Text().value_or(std::string());
}

KXMSettingsFile::~KXMSettingsFile() { KXMSettingsFile::Flush(); }

std::optional<std::string> KXMSettingsFile::Text() {
    wxMemoryOutputStream out;
    if (!Save(out, wxConvUTF8))
        return std::nullopt;
    std::string text(out.GetLength(), '\0');
    out.CopyTo(text.data(), text.size());
    return text;
}

bool KXMSettingsFile::Flush(bool) {
    writeError_ = 0;
    if (path_.empty())
        return true;
    const std::optional<std::string> text = Text();
    if (!text) {
        writeError_ = EIO;
        return false;
    }
    if (*text == written_)
        return true;
    if (!util::PlaceFile(path_, text->data(), text->size(), 0600)) {
        // errno as PlaceFile left it; written_ keeps the old text, so the next Flush tries the
        // write again.
        writeError_ = errno;
        return false;
    }
    written_ = *text;
    return true;
}
