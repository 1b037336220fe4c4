/*
 * Wraps text to a width measured by a caller's function. Each line between line feeds is wrapped
 * on its own, breaking at the last space that fits or inside a word when none fits, and never
 * inside a UTF-8 character.
 */
#include "kestrix_manager/shell/TextWrap.h"

#include <vector>

namespace kxm {

namespace {

// The length of the first UTF-8 character at s[i] (1 for a stray byte).
size_t CharLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte decides: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a
    // continuation byte, or a sequence cut off by the end of the string, counts as 1.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    return i + n <= s.size() ? n : 1;
}

void WrapLine(const std::string& line, int maxWidth, const std::function<int(const std::string&)>& width,
              std::string& out) {
    size_t start = 0;
    // The whole rest is measured on each round; the loop ends once it fits.
    while (start < line.size() && width(line.substr(start)) > maxWidth) {
        // The longest piece that fits, ended at a space when there is one.
        size_t fits = start, lastSpace = std::string::npos;
        for (size_t i = start; i < line.size();) {
            const size_t next = i + CharLength(line, i);
            if (width(line.substr(start, next - start)) > maxWidth)
                break;
            if (line[i] == ' ')
                lastSpace = i;
            fits = next;
            i = next;
        }
        // A single character wider than maxWidth is put on a line by itself, so the loop always
        // advances.
        if (fits == start)
            fits = start + CharLength(line, start);  // not even one character fits: it goes alone
        size_t end = fits, resume = fits;
        // A break that lands on a space drops that space. Otherwise the line breaks at the last
        // space in the piece and drops it; the check lastSpace > start avoids an empty line from a
        // leading space.
        if (fits < line.size() && line[fits] == ' ') {
            resume = fits + 1;
        } else if (lastSpace != std::string::npos && lastSpace > start) {
            end = lastSpace;
            resume = lastSpace + 1;
        }
        out += line.substr(start, end - start);
        // A trailing space that ends the line adds no final line feed.
        if (resume >= line.size())
            return;
        out += '\n';
        start = resume;
    }
    out += line.substr(start);
}

} // namespace

std::string WrapText(const std::string& text, int maxWidth, const std::function<int(const std::string&)>& width) {
    std::string out;
    size_t start = 0;
    while (true) {
        // Existing line feeds are kept as they are; empty text gives empty output.
        const size_t feed = text.find('\n', start);
        WrapLine(text.substr(start, feed == std::string::npos ? std::string::npos : feed - start), maxWidth, width,
                 out);
        if (feed == std::string::npos)
            break;
        out += '\n';
        start = feed + 1;
    }
    return out;
}

} // namespace kxm
