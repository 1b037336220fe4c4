#include "Util/StringUtil/StringUtil.h"

namespace StringUtil {

namespace {

// Cuts at every byte for which isDelimiter is true; n cuts give n + 1 pieces.
template <typename IsDelimiter>
void CutInto(std::vector<std::string>& out, const std::string& text, bool keepEmpty,
             IsDelimiter isDelimiter) {
    std::size_t start = 0;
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

} // namespace StringUtil
