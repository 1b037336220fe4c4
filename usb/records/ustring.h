#pragma once
// A text as the device records carry it: one 8-bit string.
#include <string>

namespace usb::archive {
class ArchiveReader;
class ArchiveWriter;
}

namespace i18n {

class ustring {
public:
    ustring() = default;
    ustring(std::string text) : text_(std::move(text)) {}
    ustring(const char* text) : text_(text) {}

    const std::string& str() const { return text_; }
    std::string& str() { return text_; }
    operator const std::string&() const { return text_; }

    bool operator==(const ustring& o) const { return text_ == o.text_; }
    bool operator!=(const ustring& o) const { return text_ != o.text_; }

private:
    std::string text_;
};

// Class version 0 holds the text as a byte vector, version 1 and later as a text; the
// bytes are the same.
void load(usb::archive::ArchiveReader& in, ustring& s);
void save(usb::archive::ArchiveWriter& out, const ustring& s);

} // namespace i18n
