#pragma once
// Paths between the forms the system deals in: native local paths ("/", UTF-8 on
// this platform), the Windows form ("\\" separators) that device records and some
// shown texts use, and the device's "/"-separated form. None touches the file system.
//
// File names and extensions are taken with both "/" and "\\" as separators, so a
// path given in Windows form ("C:\\maps\\a.ptm") has the same elements as its
// "/" form. Texts that leave for the device or are shown in Windows form
// (get_path_as_string, get_posix_path, and the file name functions) must stay
// below 260 bytes and throw std::invalid_argument beyond; local paths made by
// create_native_path have no such limit.
#include <filesystem>
#include <string>

namespace filesystem_adapter {

// Longest narrow text, in bytes, that may leave as a device or Windows-form text.
constexpr std::size_t kMaxTextLength = 259;

// The narrow text of the path's file name (its last element): "doc.txt" for
// "/folder/doc.txt", "." for a path that ends in a separator, "" for the empty path.
std::string get_filename_as_string(const std::filesystem::path& path);

// The whole path with every "/" turned into "\\" (Windows form). No element is
// added, dropped or merged.
std::string get_path_as_string(const std::filesystem::path& path);

// The whole path with every "\\" turned into "/" (the device's form).
std::string get_posix_path(const std::filesystem::path& path);

// A native local path from a text in either form: every "\\" becomes "/", so the
// path's elements are the names between either separator.
std::filesystem::path create_native_path(const std::string& text);

// The file name's extension with its leading ".", or "": searched from the end of
// the file name only; "." and ".." have none.
std::string get_extension(const std::filesystem::path& path);

} // namespace filesystem_adapter
