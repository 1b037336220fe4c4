#pragma once
// What crosses the single-instance channel: the names that two instances of the
// program agree on and the one message a second instance sends, the path of the file
// it was started with, as UTF-8 text with a terminating zero byte.
#include <cstddef>
#include <string>
#include <vector>

namespace kxm {

// The instance checker's name is this followed directly by the user's login id; the
// instance lock is a file of that name in the storage folder.
inline constexpr const char* kInstanceCheckerPrefix = "VREX_KXManager";
inline constexpr const char* kHandOverService = "VREX_KXM";
inline constexpr const char* kHandOverTopic = "VREX_KXM_CMD";
inline constexpr const char* kHandOverHost = "localhost";
// The user's private runtime folder that holds the socket of the channel.
inline constexpr const char* kRuntimeFolderName = "kxmanager";
// First argument of a first instance that switches the main window's test mode on.
inline constexpr const char* kInternalTestModeOption = "--wzkz_rjfhthyb_xdyd_wfpq";
// The toolkit's code of the UTF-8 text data format.
inline constexpr int kHandOverFormat = 17;
// Longest text a message may carry: a path, without its terminating zero.
std::size_t MaxHandOverTextBytes();

// The socket of the channel in runtimeFolder; empty when the path would not fit a
// Unix socket address (the system would then bind a nameless socket anyone can reach).
std::string HandOverSocketPath(const std::string& runtimeFolder);

// The text a second instance sends for its first argument: the argument made
// absolute against the working folder, so that the running instance finds the same
// file; empty stays empty (the running instance is only raised).
std::string HandOverPath(const std::string& argument, const std::string& workingFolder);

// The message bytes for text: its bytes and one zero byte.
std::vector<char> EncodeHandOver(const std::string& text);

// Reads a received message. Accepts only the UTF-8 text format, at least the zero
// byte, a zero byte at the end and nowhere else, valid UTF-8 and no more than
// MaxHandOverTextBytes bytes of text. On success text holds the text without its
// zero byte; otherwise why says what was wrong, for the log.
bool DecodeHandOver(const void* data, std::size_t size, int format, std::string* text, std::string* why);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* data, std::size_t size);

} // namespace kxm
