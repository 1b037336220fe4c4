/*
 * Formats integers in decimal and finds a file name's extension, optionally lower-cased.
 */
#include "kestrix_manager/manage/PageHelpers.h"

#include <sstream>

std::string IntToString(int value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string GetFileExtension(std::string text) {
    // rfind takes the last dot, so "a.tar.gz" gives ".gz".
    const auto dot = text.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    return text.substr(dot);
}

std::string LowerCaseExtension(const std::string& fileName) {
    std::string ext = GetFileExtension(fileName);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}
