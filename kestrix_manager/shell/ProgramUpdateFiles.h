#pragma once
// Where the program's own updates come from and how older ones are dropped.
#include <string>

namespace kxm {

// The base address of the program update: the static download host's
// "/Update/KestrixManager/", over https.
std::string BuildUpdateBaseUrl();

// Where the program's release notes lie: the release-notes host's
// "/support/releasenotes", over https, without a trailing "/".
std::string BuildReleaseNotesUrl();

// What the user is told when the program update ends without its installer
// starting: the step that failed ("downloaded", "installed") and why.
std::string ProgramUpdateFailureText(const std::string& step, const std::string& why);

} // namespace kxm

// Deletes every subfolder of folder, with its contents, except the one named exactly
// keep. Files directly in folder, and symbolic links, are left alone; a subfolder
// that cannot be deleted is skipped without a message.
void RemoveOtherFiles(const std::string& folder, const std::string& keep);
