/*
 * Tests a hash table template that adds checked operations to ordinary map operations such as
 * find, operator[] and bucket_count. Add throws duplicate_key_error for a present key, At and Get
 * throw key_notfound_error for an absent one, Set inserts or overwrites, and Remove ignores absent
 * keys. Both errors are runtime_errors whose message is a fixed line followed by a detail. Further
 * tests check that references stay valid while the table grows, that copies are independent, and
 * that Add consults Contains through virtual dispatch.
 */
#include "Util/DataHash.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using StringToInt = util::DataHash<std::string, int>;

// The refused Add must leave the first value in place and the size at one.
TEST(DataHash, AddRefusesPresentKeyAndKeepsFirstValue) {
    StringToInt h;
    h.Add("boost", 1);
    try {
        h.Add("boost", 2);
        FAIL() << "no exception";
    } catch (const duplicate_key_error& e) {
        // Add supplies an empty detail, so the message ends right after the prefix and its
        // newline.
        EXPECT_STREQ("key already exists\n", e.what());
    }
    EXPECT_EQ(1, h.At("boost"));
    EXPECT_EQ(1u, h.size());
}

TEST(DataHash, AtAndGetRefuseAbsentKey) {
    util::DataHash<int, std::string> h;
    try {
        h.At(7);
        FAIL() << "no exception";
    } catch (const key_notfound_error& e) {
        EXPECT_STREQ("key not found\n", e.what());
    }
    // Get returns a mutable reference, but it throws for an absent key just as At does.
    EXPECT_THROW(h.Get(7), key_notfound_error);
    EXPECT_TRUE(h.empty());  // neither inserted a default
}

// Reading what() through runtime_error references shows that the base holds the full message:
// prefix, newline, then detail.
TEST(DataHash, ErrorsAreRuntimeErrorsWithPrefixThenDetail) {
    const duplicate_key_error dup("x");
    const key_notfound_error missing("y");
    const std::runtime_error& a = dup;
    const std::runtime_error& b = missing;
    EXPECT_STREQ("key already exists\nx", a.what());
    EXPECT_STREQ("key not found\ny", b.what());
}

// Get returns a reference into the table, so assigning 5 through it changes what At returns
// without adding an entry.
TEST(DataHash, SetInsertsOrOverwritesAndGetReturnsReference) {
    StringToInt h;
    h.Set("a", 1);
    EXPECT_EQ(1, h.Get("a"));
    h.Set("a", 2);
    EXPECT_EQ(2, h.At("a"));
    h.Get("a") = 5;
    EXPECT_EQ(5, h.At("a"));
    EXPECT_EQ(1u, h.size());
}

TEST(DataHash, RemoveAndContains) {
    StringToInt h;
    EXPECT_FALSE(h.Contains(""));
    h.Remove("absent");  // no effect, no error
    h.Add("", 3);        // the empty string is an ordinary key
    EXPECT_TRUE(h.Contains(""));
    EXPECT_EQ(3, h.At(""));
    h.Remove("");
    EXPECT_FALSE(h.Contains(""));
    EXPECT_THROW(h.At(""), key_notfound_error);
}

// The 1000 insertions make the table grow, yet the address taken before them must still be the one
// At returns; 1001 is the first key plus the thousand new ones.
TEST(DataHash, ReferencesSurviveInsertions) {
    StringToInt h;
    h.Add("first", 1);
    int& first = h.At("first");
    for (int i = 0; i < 1000; ++i)
        h.Add("k" + std::to_string(i), i);
    EXPECT_EQ(&first, &h.At("first"));
    EXPECT_EQ(1001u, h.size());
}

// Set, Remove and Add on the copy must leave the original's two pairs untouched.
TEST(DataHash, CopiesAreIndependent) {
    StringToInt original;
    original.Add("a", 1);
    original.Add("b", 2);
    StringToInt copy = original;
    EXPECT_EQ(2u, copy.size());
    EXPECT_EQ(1, copy.At("a"));
    EXPECT_EQ(2, copy.At("b"));
    copy.Set("a", 10);
    copy.Remove("b");
    copy.Add("c", 3);
    EXPECT_EQ(1, original.At("a"));
    EXPECT_EQ(2, original.At("b"));
    EXPECT_FALSE(original.Contains("c"));
}

TEST(DataHash, OperationsDispatchVirtually) {
    // Add asks Contains through the table's own interface.
    struct NeverContains : StringToInt {
        // The override reports every key as absent, so Add never sees a duplicate and never
        // throws.
        bool Contains(const std::string&) const override { return false; }
    };
    NeverContains h;
    h.Add("a", 1);
    EXPECT_NO_THROW(h.Add("a", 2));  // the map keeps the first pair
    StringToInt& base = h;
    EXPECT_FALSE(base.Contains("a"));
    // At still finds the pair although the overridden Contains denies it, so At does not depend on
    // Contains.
    EXPECT_EQ(1, base.At("a"));
}

// A value inserted with operator[] is seen by Contains; the table starts with at least eight
// buckets and a maximum load factor of 1.0.
TEST(DataHash, MapOperationsWorkBeside) {
    StringToInt h;
    h["x"] = 4;
    EXPECT_TRUE(h.Contains("x"));
    EXPECT_NE(h.end(), h.find("x"));
    EXPECT_GE(h.bucket_count(), 8u);
    EXPECT_FLOAT_EQ(1.0f, h.max_load_factor());
}

} // namespace
