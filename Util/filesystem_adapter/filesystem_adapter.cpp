/*
 * Converts between path objects and narrow texts only by swapping separator characters, without
 * touching the file system. Outgoing texts pass the length check before they are converted, so an
 * overlong path throws instead of returning. File names and extensions both come from LastElement,
 * which treats '/' and '\\' alike.
 */
#include "Util/filesystem_adapter/filesystem_adapter.h"

#include <algorithm>
#include <stdexcept>

namespace filesystem_adapter {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

void CheckOutgoingLength(const std::string& text) {
    if (text.size() > kMaxTextLength)
        throw std::invalid_argument("invalid wchar_t filename argument");
}

// The last element of a path text, either separator counting: the name after the
// last separator, "." when the text ends in one, the root itself for a text of
// separators only.
std::string LastElement(const std::string& text) {
    if (text.empty())
        return std::string();
    // "//" gives "/" and "\\\\" gives "\\", because the first byte of the run stands for the root.
    if (std::all_of(text.begin(), text.end(), IsSeparator))
        return std::string(1, text[0]);
    if (IsSeparator(text.back()))
        return ".";
    // With no separator, the reverse search ends at rend, whose base is begin, so "a.ptm" comes
    // back whole. "C:\\maps\\a.ptm" gives "a.ptm".
    auto it = std::find_if(text.rbegin(), text.rend(), IsSeparator);
    return std::string(it.base(), text.end());
}

} // namespace

std::string get_filename_as_string(const std::filesystem::path& path) {
    std::string name = LastElement(path.native());
    CheckOutgoingLength(name);
    return name;
}

std::string get_path_as_string(const std::filesystem::path& path) {
    std::string text = path.native();
    CheckOutgoingLength(text);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string get_posix_path(const std::filesystem::path& path) {
    std::string text = path.native();
    CheckOutgoingLength(text);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::filesystem::path create_native_path(const std::string& text) {
    std::string native = text;
    std::replace(native.begin(), native.end(), '\\', '/');
    return std::filesystem::path(native);
}

std::string get_extension(const std::filesystem::path& path) {
    const std::string name = get_filename_as_string(path);
    if (name == "." || name == "..")
        return std::string();
    // The last dot wins: "a.tar.gz" gives ".gz". ".bashrc" gives ".bashrc", since the dot at index
    // 0 is found.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    return name.substr(dot);
}

} // namespace filesystem_adapter
