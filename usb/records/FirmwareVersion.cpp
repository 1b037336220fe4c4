#include "usb/records/FirmwareVersion.h"

#include <climits>
#include <cstdlib>

namespace {

// One number at pos as strtol reads it in base 10, saturated to 32 bits as the
// device's own tools read it. On success pos moves past the number and one more
// character, whatever it is.
bool ReadNumber(const std::string& text, size_t& pos, int32_t& value) {
    if (pos >= text.size())
        return false;
    const char* start = text.c_str() + pos;
    char* end = nullptr;
    long v = std::strtol(start, &end, 10);
    if (end == start)
        return false;
    if (v > INT32_MAX)
        v = INT32_MAX;
    else if (v < INT32_MIN)
        v = INT32_MIN;
    value = static_cast<int32_t>(v);
    pos += static_cast<size_t>(end - start) + 1;
    return true;
}

bool IsNineNineNineNine(const FirmwareVersion& v) {
    return v.major == 9 && v.minor == 9 && v.revision == 9 && v.patch == 9;
}

} // namespace

FirmwareVersion::FirmwareVersion(const std::string& t) : text(t) { parse(); }

bool FirmwareVersion::parse() {
    valid = false;
    suffixPos_.reset();
    if (text.empty())
        return false;

    size_t pos = 0;
    const char first = text[0];
    if (first == 'v' || first == 'u') {
        type = first;
        pos = 1;
    } else if (first == 'i') {
        type = 'u';
        pos = 1;
    } else if (first >= '0' && first <= '9') {
        type = 0;
    } else {
        return false;
    }

    valid = true;
    // major and minor are required. When the text has ended they keep their values;
    // when characters remain but hold no number they become 0.
    for (int32_t* field : {&major, &minor}) {
        if (!ReadNumber(text, pos, *field)) {
            valid = false;
            if (pos < text.size())
                *field = 0;
        }
    }
    for (int32_t* field : {&revision, &patch}) {
        if (!ReadNumber(text, pos, *field))
            *field = 0;
    }
    if (!ReadNumber(text, pos, build))
        build = 0;
    if (pos < text.size())
        suffixPos_ = pos;
    return valid;
}

std::optional<std::string_view> FirmwareVersion::suffix() const {
    // text is public: an owner may have assigned a shorter one without parsing again.
    if (!suffixPos_ || *suffixPos_ >= text.size())
        return std::nullopt;
    return std::string_view(text).substr(*suffixPos_);
}

bool FirmwareVersion::operator==(const FirmwareVersion& o) const {
    return major == o.major && minor == o.minor && revision == o.revision && patch == o.patch &&
           build == o.build && suffix() == o.suffix();
}

bool FirmwareVersion::operator>(const FirmwareVersion& o) const {
    // A 9.9.9.9 version is a development build: only build numbers order it.
    if (IsNineNineNineNine(*this) || IsNineNineNineNine(o))
        return build > o.build;
    const int32_t mine[] = {major, minor, revision, patch, build};
    const int32_t theirs[] = {o.major, o.minor, o.revision, o.patch, o.build};
    for (int i = 0; i < 5; ++i) {
        if (mine[i] != theirs[i])
            return mine[i] > theirs[i];
    }
    // No suffix ranks above a suffix (a release above its tagged builds).
    return !suffix() && o.suffix();
}
