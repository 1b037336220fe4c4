#pragma once
// Where the desktop keeps a user's data and documents (XDG base and user folders).
// No folder is created here; callers decide.
#include <string>

namespace platform {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Empty when neither can be found.
std::string UserDataHome();

// The user's documents folder, the first that names one: $XDG_DOCUMENTS_DIR in the
// environment (an absolute path), XDG_DOCUMENTS_DIR in user-dirs.dirs of
// $XDG_CONFIG_HOME (default $HOME/.config), else $HOME/Documents. Either entry set to
// the home folder itself switches the folder off and counts as none.
// Empty when $HOME is unknown.
std::string UserDocumentsFolder();

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text, with "$HOME" expanded
// to `home`; empty when the entry is missing or not of the documented forms
// ("$HOME/..." or an absolute path, in double quotes, without a NUL).
std::string ParseDocumentsDirEntry(const std::string& userDirsText, const std::string& home);

} // namespace platform
