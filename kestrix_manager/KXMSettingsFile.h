#pragma once
// The settings file as the toolkit's file configuration reads it, written as every
// other file the program places: the whole text goes to a part file beside it, synced,
// and is renamed over the old file (Util/PartFile.h), readable by the user alone. The
// toolkit's own flush deletes the old file before it renames the new one in, so a kill
// between the two would lose every setting.
#include <wx/fileconf.h>

#include <optional>
#include <string>

class KXMSettingsFile : public wxFileConfig {
public:
    // Reads the file at `path` when it is there; an empty path keeps the settings in
    // memory only.
    explicit KXMSettingsFile(const std::string& path);
    ~KXMSettingsFile() override;  // flushes

    // Writes the file when its text differs from what it holds; true when it holds the
    // settings afterwards.
    bool Flush(bool currentOnly = false) override;

    // Why the last Flush could not write the file (an errno value), 0 after one that did.
    int WriteError() const { return writeError_; }

private:
    std::optional<std::string> Text();

    std::string path_;
    std::string written_;  // the text the file holds
    int writeError_ = 0;
};
