/*
 * Checks the table that gives vendor texts a display name. Keys are salted digests of the exact
 * text, and rows are read from a tab-separated file, with problems collected rather than thrown.
 * Lookup falls back to the text itself when no row matches. The last test runs the key tool and
 * loads its output as a table.
 */
#include "maps/VendorDisplayNames.h"

#include "platform/ProgramDataFolder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace {

TEST(VendorDisplayNames, KeyIsTheSaltedDigestOfTheTextAsItStands) {
    // Fixed expected keys: the empty text has a key too, and any change of case or a trailing
    // space gives a different key.
    EXPECT_EQ(Maps::VendorDigestKey(""), "a0dd4df9ed28f7091a2a15468d928f57");
    EXPECT_EQ(Maps::VendorDigestKey("Acme Tuning"), "9af4d705814ecaee991bbe727897d657");
    EXPECT_NE(Maps::VendorDigestKey("acme tuning"), Maps::VendorDigestKey("Acme Tuning"));
    EXPECT_NE(Maps::VendorDigestKey("Acme Tuning "), Maps::VendorDigestKey("Acme Tuning"));
}

TEST(VendorDisplayNames, TableFileRowsAndLookup) {
    kxtest::TempDir dir;
    // Valid rows are mixed with each kind of row the loader must reject; comment and blank lines
    // are skipped without a problem.
    const std::string file = dir.write("names.tsv",
        "# comment\n"
        "9af4d705814ecaee991bbe727897d657\tACME Tuning GmbH\r\n"
        "9af4d705814ecaee991bbe727897d657\tsecond row of a key\n"
        "\n"
        "a0dd4df9ed28f7091a2a15468d928f57\tNobody\n"
        "9AF4D705814ECAEE991BBE727897D657\tupper-case key\n"
        "0123\tshort key\n"
        "no tab at all\n"
        "00000000000000000000000000000000\t\n").string();
    const Maps::VendorTableLoad load = Maps::LoadVendorDisplayNames(file);
    // Two rows load: the first ACME Tuning GmbH row and the Nobody row. The five problems are the
    // repeated key, the upper-case key, the short key, the line without a tab and the row with
    // empty display text.
    EXPECT_EQ(load.names.size(), 2u);
    EXPECT_EQ(load.problems.size(), 5u);
    // The carriage return of the CRLF row is stripped, and the first row of a repeated key wins
    // over the later one.
    EXPECT_EQ(Maps::LookupVendorDisplayName(load.names, "Acme Tuning"), "ACME Tuning GmbH");
    EXPECT_EQ(Maps::LookupVendorDisplayName(load.names, ""), "Nobody");
    // No row matches either text, so lookup returns it unchanged, leading space included.
    EXPECT_EQ(Maps::LookupVendorDisplayName(load.names, "ACME TUNING"), "ACME TUNING");
    EXPECT_EQ(Maps::LookupVendorDisplayName(load.names, " Acme Tuning"), " Acme Tuning");

    // A missing file gives one problem in the result, not an exception, and yields no names.
    const Maps::VendorTableLoad missing = Maps::LoadVendorDisplayNames((dir / "absent.tsv").string());
    EXPECT_TRUE(missing.names.empty());
    EXPECT_EQ(missing.problems.size(), 1u);
}

TEST(VendorDisplayNames, ShippedTableHasNoRowsAndNoProblems) {
    // Points the program data folder at the source tree's maps/data so the shipped table is read,
    // then resets the override before the checks.
    platform::OverrideProgramDataFolder(KX_SOURCE_DIR "/maps/data");
    const Maps::VendorTableLoad load = Maps::BuildVendorDisplayNames();
    platform::OverrideProgramDataFolder("");
    EXPECT_TRUE(load.names.empty());
    EXPECT_TRUE(load.problems.empty());
    EXPECT_EQ(Maps::LookupVendorDisplayName(load.names, "Acme Tuning"), "Acme Tuning");
}

TEST(VendorDisplayNames, ToolPrintsRowsReadyForTheTable) {
    kxtest::TempDir dir;
    const std::string out = (dir / "rows.tsv").string();
    // Runs the built tool through the shell with two texts, Acme Tuning and the empty text, and
    // writes its output to a file that the loader then reads.
    const std::string cmd = std::string(KX_BINARY_DIR "/bin/kx_vendor_key 'Acme Tuning' '' > ") + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const Maps::VendorTableLoad load = Maps::LoadVendorDisplayNames(out);
    EXPECT_EQ(load.names.size(), 1u);  // the empty text makes a row without display text
    // The row maps the key of Acme Tuning to that same text, so this lookup alone cannot tell a
    // hit from a fallback; the count check below confirms the key is present.
    EXPECT_EQ(Maps::LookupVendorDisplayName(load.names, "Acme Tuning"), "Acme Tuning");
    EXPECT_EQ(load.names.count("9af4d705814ecaee991bbe727897d657"), 1u);
}

} // namespace
