#pragma once
// Lines of a message broken to a width, for message boxes that must fit the screen: a
// line wider than the width breaks at its last space that fits, a word wider than the
// whole width between characters. Line feeds of the text stay; nothing is lost (each
// break replaces one space or none).
#include <functional>
#include <string>

namespace kxm {

// width(text): the width of a text of one line, in the caller's unit (pixels).
std::string WrapText(const std::string& text, int maxWidth, const std::function<int(const std::string&)>& width);

} // namespace kxm
