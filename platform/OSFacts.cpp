/*
 * Answers the OS name, version and architecture from uname and the os-release file. The parsing
 * helpers in platform take plain text, so tests can feed them directly; the global Get functions
 * only gather that text from the system and pass it on. The version prefers PRETTY_NAME, then the
 * kernel release, then a fixed placeholder.
 */
#include "platform/OSFacts.h"

#include <fstream>
#include <sstream>
#include <sys/utsname.h>

namespace platform {
namespace {

std::string ReadSmallFile(const char* path) {
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (s.size() > 64 * 1024)  // os-release is a few hundred bytes; anything bigger is not it
        s.resize(64 * 1024);
    return s;
}

// os-release values are shell-like: optionally quoted with " or ', with \-escapes.
std::string Unquote(std::string v) {
    // Only a value opened and closed by the same quote is unquoted; inside double quotes a
    // backslash is dropped and the next character kept ("A \"B\"" becomes A "B"), single-quoted
    // text stays literal, and unquoted text keeps its backslashes.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        char q = v.front();
        v = v.substr(1, v.size() - 2);
        if (q == '"') {
            std::string out;
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '\\' && i + 1 < v.size())
                    ++i;
                out += v[i];
            }
            return out;
        }
    }
    return v;
}

std::string Printable(const std::string& s) {
    // Drops control characters, tab included, and DEL; bytes from 0x80 up stay, so UTF-8 names
    // pass through.
    std::string out;
    for (unsigned char c : s)
        if (c >= 0x20 && c != 0x7f)
            out += static_cast<char>(c);
    return out;
}

} // namespace

std::string OsReleasePrettyName(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        // A later PRETTY_NAME line replaces an earlier one; text without any yields empty.
        if (line.compare(0, 12, "PRETTY_NAME=") == 0)
            found = Printable(Unquote(line.substr(12)));
    }
    return found;
}

std::string OSVersionFrom(const std::string& osReleaseText, const std::string& kernelRelease) {
    std::string pretty = OsReleasePrettyName(osReleaseText);
    if (!pretty.empty())
        return pretty;
    std::string kernel = Printable(kernelRelease);
    if (!kernel.empty())
        return kernel;
    return "INVALID OS VERSION";
}

std::string ArchitectureFromMachine(const std::string& machine) {
    if (machine == "x86_64")
        return "64-bit";
    // Only these exact machine names are known; aarch64 or armv7l, for instance, give the unknown
    // text.
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "32-bit";
    return "Unknown Processor Architecture";
}

} // namespace platform

std::string GetOSName() {
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return u.sysname;
}

std::string GetOSVersion() {
    // /etc/os-release wins; /usr/lib/os-release is read only when the first is missing or empty.
    std::string osRelease = platform::ReadSmallFile("/etc/os-release");
    if (osRelease.empty())
        osRelease = platform::ReadSmallFile("/usr/lib/os-release");
    utsname u{};
    std::string kernel = uname(&u) == 0 ? std::string(u.release) : std::string();
    return platform::OSVersionFrom(osRelease, kernel);
}

std::string GetProcessorArchitecture() {
    utsname u{};
    if (uname(&u) != 0)
        return {};
    return platform::ArchitectureFromMachine(u.machine);
}
