#include "maps/SetAsideRuns.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>

namespace Maps::xml {
namespace {

// The markers: these letters and the run's number in decimal, Base64 characters all.
constexpr char kPrefix[] = "KXsetAsideRun";
constexpr std::size_t kPrefixSize = sizeof kPrefix - 1;

bool IsRunChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Eight characters at once, each in a byte of a word: the bytes (all below 0x80) that
// lie in [lo, hi], or equal c, marked by their high bit. No byte's sum carries into the
// next one.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

std::uint64_t InRange(std::uint64_t x, unsigned lo, unsigned hi) {
    return (x + (0x80 - lo) * kOnes) & ~(x + (0x7F - hi) * kOnes) & kHigh;
}

std::uint64_t Equal(std::uint64_t x, unsigned c) {
    return ~((x ^ (c * kOnes)) + 0x7F * kOnes) & kHigh;
}

bool AllRunChars(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    if (x & kHigh)
        return false;
    // Setting bit 5 turns capitals into small letters and no other byte into one.
    const std::uint64_t in = InRange(x | 0x20 * kOnes, 'a', 'z') | InRange(x, '0', '9') | Equal(x, '+') |
                             Equal(x, '/') | Equal(x, '=');
    return in == kHigh;
}

// The first character at or after `p` that is no run character, or `end`.
const char* SkipRun(const char* p, const char* end) {
    while (end - p >= 16 && AllRunChars(p) && AllRunChars(p + 8))
        p += 16;
    while (p < end && IsRunChar(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

bool HoldsPrefix(const std::string& s) {
    return s.find(kPrefix, 0, kPrefixSize) != std::string::npos;
}

bool HoldsPrefix(const char* s) {
    return s != nullptr && std::strstr(s, kPrefix) != nullptr;
}

// The run number of a text that is exactly a marker.
bool MarkerIndex(const std::string& s, std::size_t runs, std::size_t& index) {
    if (s.size() <= kPrefixSize || s.compare(0, kPrefixSize, kPrefix) != 0)
        return false;
    const std::string digits = s.substr(kPrefixSize);
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    std::size_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9' || value >= runs)
            return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value >= runs)
        return false;
    index = value;
    return true;
}

bool IsAsciiAlnum(unsigned long c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// A character reference ("&#...;") that could put a letter or a digit into a string,
// so that a string spelled with it reads as a marker. Only the plain forms ("&#x" and
// up to six hex digits, or "&#" and up to seven decimal digits, then ";") whose value
// is no letter or digit, nor has one as its low byte, are known to spell none.
bool MaySpellLetters(const std::string& text) {
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
        std::size_t p = at + 2;
        const bool hex = p < text.size() && text[p] == 'x';
        if (hex)
            ++p;
        unsigned long value = 0;
        std::size_t digits = 0;
        for (; p < text.size() && digits < (hex ? 6u : 7u) && IsDigit(text[p], hex); ++p, ++digits) {
            const char c = text[p];
            const unsigned long d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            value = value * (hex ? 16 : 10) + d;
        }
        if (digits == 0 || p >= text.size() || text[p] != ';' || IsAsciiAlnum(value) || IsAsciiAlnum(value & 0xFF))
            return true;
    }
    return false;
}

// The node after `node` in document order, within the document.
TiXmlNode* Next(TiXmlNode* node) {
    if (TiXmlNode* child = node->FirstChild())
        return child;
    while (node && !node->NextSibling())
        node = node->Parent();
    return node ? node->NextSibling() : nullptr;
}

} // namespace

bool SetAsideRuns::SetAside(const char* text, std::size_t length) {
    original_ = text;
    text_.clear();
    runs_.clear();
    found_.clear();
    const char* const end = text + length;
    const char* copied = text;
    for (const char* p = text; p < end;) {
        const char* close = static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(end - p)));
        if (close == nullptr)
            break;
        const char* run = close + 1;
        const char* stop = SkipRun(run, end);
        if (stop < end && *stop == '<' && static_cast<std::size_t>(stop - run) >= kMinRun) {
            text_.append(copied, run);
            text_.append(kPrefix, kPrefixSize);
            text_ += std::to_string(runs_.size());
            runs_.push_back({static_cast<std::size_t>(run - text), static_cast<std::size_t>(stop - run)});
            copied = stop;
        }
        p = stop;
    }
    if (runs_.empty())
        return false;
    text_.append(copied, end);
    // The markers' letters elsewhere in the text would not be told from a marker.
    std::size_t markers = 0;
    for (std::size_t at = text_.find(kPrefix, 0, kPrefixSize); at != std::string::npos;
         at = text_.find(kPrefix, at + kPrefixSize, kPrefixSize))
        ++markers;
    if (markers != runs_.size() || MaySpellLetters(text_))
        return false;
    text_.append(kParserZeroTail, '\0');
    return true;
}

bool SetAsideRuns::Check(TiXmlDocument& document) {
    found_.clear();
    std::vector<bool> seen(runs_.size(), false);
    for (TiXmlNode* node = &document; node != nullptr; node = Next(node)) {
        switch (node->Type()) {
        case TiXmlNode::TINYXML_TEXT: {
            // Its letters come from the text as it stands (no reference spells them):
            // a text that is exactly a marker is the one put in place of its run.
            TiXmlText* text = node->ToText();
            if (!HoldsPrefix(text->ValueStr()))
                break;
            std::size_t index = 0;
            if (text->CDATA() || !MarkerIndex(text->ValueStr(), runs_.size(), index) || seen[index])
                return false;
            seen[index] = true;
            found_.emplace_back(text, index);
            break;
        }
        case TiXmlNode::TINYXML_ELEMENT: {
            if (HoldsPrefix(node->ValueStr()))
                return false;
            for (const TiXmlAttribute* a = node->ToElement()->FirstAttribute(); a; a = a->Next())
                if (HoldsPrefix(a->NameTStr()) || HoldsPrefix(a->ValueStr()))
                    return false;
            break;
        }
        case TiXmlNode::TINYXML_DECLARATION: {
            const TiXmlDeclaration* d = node->ToDeclaration();
            if (HoldsPrefix(d->Version()) || HoldsPrefix(d->Encoding()) || HoldsPrefix(d->Standalone()))
                return false;
            break;
        }
        default:
            if (HoldsPrefix(node->ValueStr()))
                return false;
        }
    }
    return true;
}

void SetAsideRuns::PutBack(const TiXmlNode* skip) {
    for (const auto& [text, index] : found_)
        if (text != skip)
            text->SetValue(std::string(original_ + runs_[index].at, runs_[index].size));
}

bool SetAsideRuns::RunOf(const TiXmlNode* node, const char*& data, std::size_t& size) const {
    for (const auto& [text, index] : found_) {
        if (text == node) {
            data = original_ + runs_[index].at;
            size = runs_[index].size;
            return true;
        }
    }
    return false;
}

} // namespace Maps::xml
