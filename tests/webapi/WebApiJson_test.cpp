// The JSON conventions of the web API documents.
#include "webapi/WebApiJson.h"

#include <gtest/gtest.h>

TEST(WebApiJson, RequestsAreCompactSortedAndEndInALineFeed) {
    Json::Value v(Json::objectValue);
    v["zeta"] = 1;
    v["alpha"] = "t\xc3\xa9";
    v["mid"]["b"] = true;
    v["mid"]["a"] = Json::Value(Json::arrayValue);
    EXPECT_EQ(webapi::write_json(v), "{\"alpha\":\"t\\u00e9\",\"mid\":{\"a\":[],\"b\":true},\"zeta\":1}\n");
}

// Only a JSON object counts as a reply, so an array or non-JSON text is refused. A leading comment
// before the object is tolerated.
TEST(WebApiJson, RepliesAreObjectsAndMembersOfTheWrongTypeAreRefusedNotThrown) {
    Json::Value o;
    EXPECT_FALSE(webapi::parse_object("[1,2]", o));
    EXPECT_FALSE(webapi::parse_object("<html>", o));
    ASSERT_TRUE(webapi::parse_object(
        "// comment\n{\"t\":\"x\",\"i\":-3,\"u\":7,\"b\":true,\"big\":4294967296,\"neg\":-1,\"n\":null}", o));

    std::string t;
    int i = 1;
    unsigned u = 1;
    bool b = false;
    EXPECT_TRUE(webapi::read_text(o, "t", t));
    EXPECT_EQ(t, "x");
    EXPECT_TRUE(webapi::read_int(o, "i", i));
    EXPECT_EQ(i, -3);
    EXPECT_TRUE(webapi::read_uint(o, "u", u));
    EXPECT_EQ(u, 7u);
    EXPECT_TRUE(webapi::read_bool(o, "b", b));
    EXPECT_TRUE(b);

    // Missing and null members give the defaults.
    EXPECT_TRUE(webapi::read_text(o, "missing", t));
    EXPECT_EQ(t, "");
    // A null member yields the default and overwrites the -3 read earlier.
    EXPECT_TRUE(webapi::read_int(o, "n", i));
    EXPECT_EQ(i, 0);

    // Wrong types fail instead of throwing.
    EXPECT_FALSE(webapi::read_text(o, "i", t));
    EXPECT_FALSE(webapi::read_int(o, "t", i));
    // 4294967296 is one past the largest 32-bit unsigned value, so it fits in no int and is
    // refused rather than cut down.
    EXPECT_FALSE(webapi::read_int(o, "big", i));
    // A negative number is refused for an unsigned target instead of wrapping around.
    EXPECT_FALSE(webapi::read_uint(o, "neg", u));
    EXPECT_FALSE(webapi::read_bool(o, "u", b));
    EXPECT_FALSE(webapi::read_text(Json::Value("not an object"), "t", t));
}
