/*
 * Checks Maps::XmlNestingDepth, a text scan for element depth, against fixed expected counts and
 * against the depth of the tree TinyXML builds from the same markup.
 */
#include "maps/XmlNesting.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <string>

namespace {

// Element depth of the tree under node: text, comment and declaration nodes add nothing and the
// document node counts 0, so <m><a/></m> gives 2.
int DomDepth(const TiXmlNode* node) {
    int deepest = 0;
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
        if (c->ToElement())
            deepest = std::max(deepest, 1 + DomDepth(c));
    return deepest;
}

// The scan never finds less nesting than the parser builds, whatever the markup hides
// in quotes, comments, CDATA and declarations.
TEST(XmlNesting, NeverBelowWhatTheParserBuilds) {
    // Each case hides tags where a character scan could miscount: in attribute values, comments,
    // CDATA, the XML declaration and DOCTYPE. Others add stray closing tags after the root, />
    // inside text, and UTF-8 element names. A self-closing element counts as one level.
    const struct {
        const char* text;
        int scanned;
    } cases[] = {
        {"<m><a><b/></a></m>", 3},
        {"<m x='</m></m>' y=\"/>\"><a>t</a></m>", 2},
        {"<m><!-- </m></m> --><a><b/></a></m>", 3},
        {"<m><![CDATA[</m></m>]]><a><b></b></a></m>", 3},
        {"<?xml version='</m></m>' encoding=\"a>b\"?><m><a><b/></a></m>", 3},
        {"<?xml other='>'?><m><a></a></m>", 2},
        {"<m><!DOCTYPE </m>><a><a></a></a></m>", 3},
        {"<m a=1/><n><o/></n>", 2},
        {"<m></m></m></m><n><o><p/></o></n>", 3},
        {"<m>a/>b<c/></m>", 2},
        {"<\xc3\xa9><\xc3\xa9/></\xc3\xa9>", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TiXmlDocument doc;
        // The parse result is not checked; for malformed cases the tree may be partial, and the
        // scan only has to be at least as deep.
        doc.Parse(c.text, nullptr, TIXML_DEFAULT_ENCODING);
        EXPECT_EQ(Maps::XmlNestingDepth(c.text, 100), c.scanned);
        EXPECT_GE(Maps::XmlNestingDepth(c.text, 100), DomDepth(&doc));
    }
    // With a limit of 2 the scan stops at 3, one past the limit, instead of reaching the full
    // depth of 4.
    EXPECT_EQ(Maps::XmlNestingDepth("<a><a><a><a/>", 2), 3);
}

} // namespace
