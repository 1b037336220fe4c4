#pragma once
// Long Base64 texts set aside while a map's XML is parsed. A map's payload is one Base64
// text of megabytes, which the XML parser copies a character at a time, while the rest
// of the map is a few short items. A run of Base64 characters (and "=") that stands
// between '>' and '<' means nothing to the parser wherever it stands (in a text, a
// quoted value, a comment, CDATA, past the document's end): none of its characters
// ends or starts anything there, so its length and letters change nothing but the
// string it lands in. Each long one is therefore replaced by a short marker made of
// such characters, the short text is parsed, and each text that is exactly a marker
// gets its run back: the document is then the one the whole text gives, and a text
// the parser refuses is refused the same. Where a marker lands anywhere else (inside a
// longer text, a value, a comment), the caller parses the whole text instead.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class TiXmlDocument;
class TiXmlNode;
class TiXmlText;

namespace Maps::xml {

// The parser reads up to a terminating zero. In UTF-8 it steps over a lead byte's whole
// sequence at once, so a lead byte at the very end of a text would step past a single
// zero: a text given to it ends in this many.
inline constexpr std::size_t kParserZeroTail = 8;

class SetAsideRuns {
public:
    // Shorter runs stay in the text: setting them aside would gain nothing.
    static constexpr std::size_t kMinRun = 256;

    // Sets aside the long runs of the `length` bytes at `text` (no zero byte among them;
    // they must stay in place while this object is used). False when there is none, or
    // when a marker could not be told from the rest of the text (the text holds the
    // markers' letters already, or a character reference that could spell them): it is
    // then parsed as it stands.
    bool SetAside(const char* text, std::size_t length);
    // The text with its markers, followed by kParserZeroTail zero bytes.
    const char* Text() const { return text_.c_str(); }

    // Checks a document parsed from Text(): true when every marker in it is a whole text
    // of its own (a marker may also be missing, past the document's end or taken into a
    // character reference) and no other string of it holds the markers' letters.
    bool Check(TiXmlDocument& document);
    // Puts each run back into its text, except into `skip`, a text the caller reads
    // through RunOf or not at all.
    void PutBack(const TiXmlNode* skip);
    // The run for which `node` holds a marker; false for any other node.
    bool RunOf(const TiXmlNode* node, const char*& data, std::size_t& size) const;

private:
    struct Run {
        std::size_t at;
        std::size_t size;
    };
    const char* original_ = nullptr;
    std::string text_;
    std::vector<Run> runs_;
    std::vector<std::pair<TiXmlText*, std::size_t>> found_;  // a marker's text, its run
};

} // namespace Maps::xml
