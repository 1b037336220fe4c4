/*
 * Splits byte strings on one or several delimiter bytes, replaces substrings, and checks or cleans
 * UTF-8. Split and MultiSplit share one cutting loop that differs only in its delimiter test, and
 * PrintableText walks the text with Utf8SequenceLength, the same strict decoder that IsValidUtf8
 * uses.
 */
#include "Util/StringUtil/StringUtil.h"

namespace StringUtil {

namespace {

// Cuts at every byte for which isDelimiter is true; n cuts give n + 1 pieces.
template <typename IsDelimiter>
void CutInto(std::vector<std::string>& out, const std::string& text, bool keepEmpty,
             IsDelimiter isDelimiter) {
    std::size_t start = 0;
    // Running up to i == size emits the last piece after the final delimiter: "a,,b" on ',' gives
    // "a", "", "b" with keepEmpty and "a", "b" without; the empty text gives one empty piece or
    // none.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isDelimiter(text[i])) {
            if (keepEmpty || i > start)
                out.emplace_back(text, start, i - start);
            start = i + 1;
        }
    }
}

} // namespace

std::vector<std::string>& Split(std::vector<std::string>& out, const std::string& text,
                                char delimiter, bool keepEmpty) {
    out.clear();
    CutInto(out, text, keepEmpty, [delimiter](char c) { return c == delimiter; });
    return out;
}

std::vector<std::string> Split(const std::string& text, char delimiter) {
    std::vector<std::string> out;
    Split(out, text, delimiter, false);
    return out;
}

std::vector<std::string>& MultiSplit(std::vector<std::string>& out, const std::string& text,
                                     std::string delimiters, bool keepEmpty) {
    out.clear();
    if (delimiters.empty()) {
        out.push_back(text);
        return out;
    }
    // Cutting at each delimiter in turn equals cutting once at every byte of the set.
    bool isDelimiter[256] = {};
    // Indexing through unsigned char keeps bytes above 0x7F from becoming negative indexes where
    // char is signed.
    for (char d : delimiters)
        isDelimiter[static_cast<unsigned char>(d)] = true;
    CutInto(out, text, keepEmpty,
            [&isDelimiter](char c) { return isDelimiter[static_cast<unsigned char>(c)]; });
    return out;
}

std::vector<std::string>& MultiTokenize(std::vector<std::string>& out, const std::string& text,
                                        const std::string& delimiters) {
    return MultiSplit(out, text, delimiters, true);
}

std::string ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    std::size_t pos = text.find(from);
    if (pos == std::string::npos)
        return text;
    // Built into a new text so that many replacements stay linear in the length.
    std::string result;
    result.reserve(text.size());
    std::size_t done = 0;
    // For "a\nb" with "\n" to "\r\n" this gives "a\r\nb"; the search resumes in the original text
    // after the match, so the inserted "\n" is never seen.
    while (pos != std::string::npos) {
        result.append(text, done, pos - done);
        result += to;
        done = pos + from.size();
        pos = text.find(from, done);
    }
    result.append(text, done, std::string::npos);
    text.swap(result);
    return text;
}

std::size_t Utf8SequenceLength(const char* data, std::size_t size, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    if (at >= size)
        return 0;
    const unsigned char c = p[at];
    if (c < 0x80)
        return 1;
    std::size_t length;
    unsigned long code;
    // The lead byte fixes the length and its payload bits; a continuation byte (0x80 to 0xBF) or
    // 0xF8 and above as a lead gives 0.
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (size - at < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((p[at + k] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[at + k] & 0x3F);
    }
    // The smallest code point for each length rejects overlong forms: C0 80 decodes to 0, below
    // 0x80, so 0. Leads F5 to F7 pass the mask but decode above 0x10FFFF, and ED A0 80 decodes to
    // the surrogate D800.
    static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool IsValidUtf8(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = Utf8SequenceLength(data, size, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string PrintableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text.data(), text.size(), i);
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080 to U+009F) are two bytes starting 0xC2 0x80..0x9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // A bad byte becomes one '?' and the walk resumes at the next byte, so "ab\xFFc\n" gives
        // "ab?c?".
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7F)) || c1) {
            out += '?';
            i += length == 0 ? 1 : length;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

} // namespace StringUtil
