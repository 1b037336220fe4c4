/*
 * Tests a repository that reads key=value text from an IO source once, when it is constructed, and
 * then answers lookups by key with an empty string for anything it lacks. Most cases use the
 * in-memory IO, either directly or through the Lookup helper for the table of line rules. A
 * subclass that reports the source as unavailable, and a null source, check that both yield an
 * empty repository.
 */
#include "Util/ConfigurationRepository.h"

#include <gtest/gtest.h>

namespace {

// Keeps the memory IO's constructors but reports the source as unavailable, so any text it holds
// must be ignored.
class UnavailableIO : public ConfigurationRepositoryMemoryIO {
public:
    using ConfigurationRepositoryMemoryIO::ConfigurationRepositoryMemoryIO;
    bool IsAvailable() override { return false; }
};

// Builds a new IO and repository for each call, so every case is parsed on its own; io is declared
// first and so outlives the repository that was given its address.
std::string Lookup(const std::string& text, const std::string& key) {
    ConfigurationRepositoryMemoryIO io(text);
    ConfigurationRepository repo(&io);
    return repo.GetValue(key);
}

TEST(ConfigurationRepository, ReadsKeyValueLinesWithEitherLineEnd) {
    // Runs the same checks for CRLF and LF endings, including a trailing line end after the last
    // pair.
    for (const char* eol : {"\r\n", "\n"}) {
        std::string text = std::string("version=v1.2.0.0") + eol + "model=KX-3" + eol +
                           "serial=0042" + eol;
        ConfigurationRepositoryMemoryIO io(text);
        ConfigurationRepository repo(&io);
        EXPECT_EQ(repo.GetValue("version"), "v1.2.0.0");
        EXPECT_EQ(repo.GetValue("model"), "KX-3");
        EXPECT_EQ(repo.GetValue("serial"), "0042");
        EXPECT_EQ(repo.GetValue("absent"), "");
    }
}

TEST(ConfigurationRepository, LineRules) {
    struct Case {
        std::string text, key, expected;
    };
    // As these cases expect, the last duplicate wins, empty pieces between '=' signs are dropped,
    // a line counts only when exactly two pieces remain ("a=b=c" does not), spaces are kept in
    // keys and values, every carriage return is removed, and a key containing a NUL byte is not
    // found.
    const Case cases[] = {
        {"k=first\nk=second", "k", "second"},
        {"k=\nx=1", "k", ""},
        {"=v\nx=1", "", ""},
        {"k==v", "k", "v"},
        {"=k=v=", "k", "v"},
        {"a=b=c\nx=1", "a", ""},
        {"model = KX\nx=1", "model", ""},
        {"model = KX", "model ", " KX"},
        {"k=v\r\r", "k", "v"},
        {"k=v\r1", "k", "v1"},  // every "\r" goes, wherever it stands
        {std::string("k=v\n\0\0\0", 7), "k", "v"},
        {std::string("\0a=b\nc=d", 8), std::string("\0a", 2), ""},
        {"", "k", ""},
        {"\n\n\r\n", "k", ""},
        {"no equals here\nnor here", "no equals here", ""},
    };
    // The trace labels each failure with its input text, because all the cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lookup(c.text, c.key), c.expected);
    }
}

TEST(ConfigurationRepository, UnavailableSourceGivesNothing) {
    UnavailableIO io("k=v");
    ConfigurationRepository repo(&io);
    EXPECT_EQ(repo.GetValue("k"), "");
}

// A later Write is visible through the IO but not through the repository, and a lookup for a
// missing key does not make it reload.
TEST(ConfigurationRepository, LoadsOnceAtConstruction) {
    ConfigurationRepositoryMemoryIO io("k=v");
    ConfigurationRepository repo(&io);
    io.Write("k=changed");
    EXPECT_EQ(io.Read(), "k=changed");
    EXPECT_EQ(repo.GetValue("k"), "v");
    EXPECT_EQ(repo.GetValue("missing"), "");
    EXPECT_EQ(repo.GetValue("k"), "v");
}

// A null source gives an empty repository instead of a crash.
TEST(ConfigurationRepository, NullSourceIsHarmless) {
    ConfigurationRepository repo(nullptr);
    EXPECT_EQ(repo.GetValue("k"), "");
}

} // namespace
