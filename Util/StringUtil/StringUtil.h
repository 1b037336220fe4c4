#pragma once
// Cutting narrow texts into pieces and replacing text inside them. Texts are plain
// bytes: no encoding, no locale. Callers (device replies, version files, key=value
// texts, line lists) rely on the exact treatment of empty pieces described here.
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

} // namespace StringUtil
