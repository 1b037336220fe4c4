/*
 * Turns archive entry names into what is listed, shown and written: ListedEntryName strips leading
 * roots, ShownEntryName makes a bounded printable copy, and SafeEntryPath checks a name in a fixed
 * order and splits it into elements below the destination, or gives the reason it is refused.
 */
#include "maps/PackEntryName.h"

#include "Util/StringUtil/StringUtil.h"

namespace Maps {

std::string ListedEntryName(const std::string& name) {
    std::size_t at = 0;
    for (;;) {
        // Strips "/" and "./" in any mix: "/./a/b" and ".//a/b" both give "a/b", while "." alone
        // stays.
        if (name.compare(at, 1, "/") == 0)
            at += 1;
        else if (name.compare(at, 2, "./") == 0)
            at += 2;
        else
            break;
    }
    return name.substr(at);
}

bool HasControlByte(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

std::string ShownEntryName(const std::string& name) {
    constexpr std::size_t kShownBytes = 120;
    std::string shown = StringUtil::PrintableText(name);
    if (shown.size() > kShownBytes) {
        std::size_t cut = kShownBytes;
        // shown[120] exists since the size is over 120; backing over 10xxxxxx bytes puts the cut
        // before the lead byte of a split character.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        shown = shown.substr(0, cut) + "...";
    }
    return shown;
}

EntryPath SafeEntryPath(const std::string& name) {
    EntryPath out;
    if (name.size() > kMaxEntryNameBytes) {
        out.refusal = "name too long";
        return out;
    }
    // Tested before HasControlByte so a NUL gets its own reason.
    if (name.find('\0') != std::string::npos) {
        out.refusal = "NUL byte in name";
        return out;
    }
    if (HasControlByte(name)) {
        out.refusal = "control character in name";
        return out;
    }
    if (!name.empty() && name[0] == '/') {
        out.refusal = "absolute name";
        return out;
    }
    if (name.find('\\') != std::string::npos) {
        out.refusal = "backslash in name";
        return out;
    }
    const std::string last = name.substr(name.rfind('/') + 1);  // npos + 1: the whole name
    out.namesFolder = last.empty() || last == ".";
    std::size_t from = 0;
    // Empty and "." elements are skipped, so "a//./b/" gives a and b with namesFolder true; a ".."
    // anywhere refuses the name, as none is resolved.
    while (from <= name.size()) {
        std::size_t slash = name.find('/', from);
        if (slash == std::string::npos)
            slash = name.size();
        const std::string element = name.substr(from, slash - from);
        from = slash + 1;
        if (element.empty() || element == ".")
            continue;
        if (element == "..") {
            out.elements.clear();
            out.refusal = "name leads outside its folder";
            return out;
        }
        if (element.size() > kMaxEntryElementBytes) {
            out.elements.clear();
            out.refusal = "name too long";
            return out;
        }
        out.elements.push_back(element);
    }
    if (out.elements.size() > kMaxEntryDepth) {
        out.elements.clear();
        out.refusal = "folders nested too deeply";
    }
    return out;
}

} // namespace Maps
