#include "maps/PackEntryName.h"

namespace Maps {

const char* const LONG_LINK_MARKER = "@LongLink";

std::string ListedEntryName(const std::string& name) {
    std::size_t at = 0;
    for (;;) {
        if (name.compare(at, 1, "/") == 0)
            at += 1;
        else if (name.compare(at, 2, "./") == 0)
            at += 2;
        else
            break;
    }
    return name.substr(at);
}

bool IsLongLinkRecord(const std::string& name) {
    return ListedEntryName(name) == LONG_LINK_MARKER;
}

EntryPath SafeEntryPath(const std::string& name) {
    EntryPath out;
    if (name.size() > kMaxEntryNameBytes) {
        out.refusal = "name too long";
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
    std::size_t from = 0;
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
    return out;
}

} // namespace Maps
