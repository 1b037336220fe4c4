#pragma once
// How deeply the XML parser would nest elements on a text, found without parsing it.
// The parser's work grows with the square of the nesting depth (and its stack with
// the depth), so a map nested absurdly deep is refused before it is parsed. The scan
// follows the parser's own reading of tags, quoted attribute values, comments, CDATA,
// declarations and other markup, and errs towards a larger depth where they differ.
namespace Maps {

// The deepest nesting of elements found ("<a><b/></a>" is 2), or limit + 1 as soon as it passes `limit`.
int XmlNestingDepth(const char* text, int limit);

} // namespace Maps
