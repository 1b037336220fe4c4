#pragma once
// Cutting narrow texts into pieces and replacing text inside them. Texts are plain
// bytes: no encoding, no locale. Callers (device replies, version files, key=value
// texts, line lists) rely on the exact treatment of empty pieces described here.
#include <cstddef>
#include <string>
#include <vector>

namespace StringUtil {

// Empties `out`, then appends the pieces of `text` between occurrences of
// `delimiter`. A text with n delimiters gives n + 1 pieces (the empty text gives
// one empty piece); with keepEmpty false the empty pieces are left out.
std::vector<std::string>& Split(std::vector<std::string>& out, const std::string& text,
                                char delimiter, bool keepEmpty);

// Split with keepEmpty false, into a new vector.
std::vector<std::string> Split(const std::string& text, char delimiter);

// As Split, but every byte of `delimiters` is a delimiter. With no delimiters at all,
// `out` receives `text` unchanged as its only element, whatever keepEmpty says.
std::vector<std::string>& MultiSplit(std::vector<std::string>& out, const std::string& text,
                                     std::string delimiters, bool keepEmpty);

// MultiSplit with keepEmpty true.
std::vector<std::string>& MultiTokenize(std::vector<std::string>& out, const std::string& text,
                                        const std::string& delimiters);

// Replaces every occurrence of `from` in `text` by `to`, left to right, never
// searching inserted text again ("\n" -> "\r\n" ends after one pass). An empty
// `from` changes nothing. Changes `text` in place and returns a copy of it.
std::string ReplaceAll(std::string& text, const std::string& from, const std::string& to);

// Length of the valid UTF-8 sequence that starts at data[at] (1 to 4), or 0 when the
// bytes there are not one: strict, so no overlong forms, no surrogates, nothing above
// U+10FFFF.
std::size_t Utf8SequenceLength(const char* data, std::size_t size, std::size_t at);
bool IsValidUtf8(const char* data, std::size_t size);

// A text from outside (a device's) made safe to show and to log on one line: every
// control character (line breaks included) and every byte that is not part of valid
// UTF-8 becomes '?'.
std::string PrintableText(const std::string& text);

} // namespace StringUtil
