/*
 * Tests for loading a map through Maps::MapFile, either from a path or from a byte buffer. Each
 * test builds a plaintext map, enciphers it with sim::EncipherMap and loads it, then checks the
 * fields, the version and the payload. The checks cover refused files, version bounds, how items
 * are read, what a reused object keeps between loads, and deep nesting. The widest test compares
 * MapFile's answer field for field with kxtest::WholeMapParse, which parses the whole plaintext at
 * once. The object is often reused across loads, so one file's outcome depends on what earlier
 * loads left in it.
 */
#include "maps/MapFile.h"

#include "maps/SetAsideRuns.h"
#include "sim/MapFileWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/WholeMapParse.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using sim::Bytes;

// The range constructor copies every byte, zero bytes included, so the enciphered map reaches
// dir.write whole.
std::string AsText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The plaintext with the root's items, enciphered as a map file.
Bytes MapOf(const std::string& items, const std::string& rootAttributes = "version=\"230\"") {
    return sim::EncipherMap("<map " + rootAttributes + ">" + items + "</map>");
}

// metadataOnly defaults to false, so a plain call here also asks for the payload.
bool LoadInto(Maps::MapFile& map, const Bytes& file, bool metadataOnly = false) {
    return map.LoadBytes(file.data(), file.size(), metadataOnly);
}

// Compares every header and ECU field but neither the version nor the payload, so it suits
// metadata-only loads. swVersion.valid must be true rather than equal to h's flag.
void ExpectSameParts(const Maps::MapHeader& h, const Maps::MapEcuData& e, const Maps::MapFile& m) {
    EXPECT_EQ(m.header.shortDesc, h.shortDesc);
    EXPECT_EQ(m.header.longDesc, h.longDesc);
    EXPECT_EQ(m.header.vehicleName, h.vehicleName);
    EXPECT_EQ(m.header.vendorName, h.vendorName);
    EXPECT_FLOAT_EQ(m.header.revision, h.revision);
    EXPECT_EQ(m.header.swVersion.text, h.swVersion.text);
    EXPECT_TRUE(m.header.swVersion.valid);
    EXPECT_EQ(m.header.swVersion.minor, h.swVersion.minor);
    EXPECT_EQ(m.ecu.vendorID, e.vendorID);
    EXPECT_EQ(m.ecu.vehicleID, e.vehicleID);
    EXPECT_EQ(m.ecu.lockMask, e.lockMask);
    EXPECT_EQ(m.ecu.lockData, e.lockData);
    EXPECT_EQ(m.ecu.romSum, e.romSum);
    EXPECT_EQ(m.ecu.saveDateTime, e.saveDateTime);
    // An ASSERT here returns before the loop can index past the shorter patch list.
    ASSERT_EQ(m.ecu.patches.size(), e.patches.size());
    for (size_t i = 0; i < e.patches.size(); ++i) {
        EXPECT_EQ(m.ecu.patches[i].romOffset, e.patches[i].romOffset);
        EXPECT_EQ(m.ecu.patches[i].ramOffset, e.patches[i].ramOffset);
        EXPECT_EQ(m.ecu.patches[i].length, e.patches[i].length);
        EXPECT_EQ(m.ecu.patches[i].data, e.patches[i].data);
    }
    EXPECT_EQ(m.ecu.features, e.features);
}

TEST(MapFile, GeneratedMapRoundTripsWithEveryFieldFromDisk) {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(3, h, e);
    // The pattern i * 7 + (i >> 9) keeps the payload from repeating with a short period: at i =
    // 512 it gives (3584 + 1) mod 256 = 1, where i * 7 alone gives 0.
    Bytes payload(70000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    kxtest::TempDir dir;
    const auto path = dir.write("m.ptm", AsText(sim::EncipherMap(sim::MapXml(h, e, payload))));

    Maps::MapFile map;
    ASSERT_TRUE(map.Load(path.string(), false));
    EXPECT_EQ(map.version, 230);
    ExpectSameParts(h, e, map);
    EXPECT_EQ(map.payload, payload);

    Maps::MapFile metadata;
    // A metadata-only load must leave this marker byte alone, as the check after it shows.
    metadata.payload = {9};
    ASSERT_TRUE(metadata.Load(path.string(), true));
    ExpectSameParts(h, e, metadata);
    EXPECT_EQ(metadata.payload, Bytes{9});

    // A path that does not exist makes Load return false.
    EXPECT_FALSE(map.Load((dir / "absent.ptm").string(), false));
}

TEST(MapFile, BrokenFilesAreRefusedAndTheObjectStaysUsable) {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(4, h, e);
    const Bytes good = sim::EncipherMap(sim::MapXml(h, e, {5, 6}));
    Maps::MapFile map;
    // Each broken file must be refused, and then a good file must load into the same object. A
    // failed load therefore must not leave it unusable.
    for (const sim::BrokenMap& broken : sim::BrokenMapFiles()) {
        SCOPED_TRACE(broken.name);
        EXPECT_FALSE(LoadInto(map, broken.bytes));
        ASSERT_TRUE(LoadInto(map, good));
        ExpectSameParts(h, e, map);
    }
}

// Accepted roots run from 210 to 10011. A leading space, a plus sign and trailing letters are
// tolerated, while a minus sign, an empty value, a missing attribute and an out-of-range number
// are refused.
TEST(MapFile, VersionBounds) {
    const struct {
        const char* attributes;
        bool accepted;
    } cases[] = {
        {"version=\"210\"", true},   {"version=\"10011\"", true}, {"version=\" +210\"", true},
        {"version=\"230abc\"", true}, {"version=\"209\"", false},  {"version=\"10012\"", false},
        {"version=\"-230\"", false},  {"version=\"\"", false},     {"other=\"230\"", false},
        {"version=\"99999999999999\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        Maps::MapFile map;
        EXPECT_EQ(LoadInto(map, MapOf("", c.attributes)), c.accepted);
        // substr(9) skips the nine characters of version=" so atoi reads " +210" as 210 and
        // "230abc" as 230. A refused file must leave version at 230.
        EXPECT_EQ(map.version, c.accepted ? std::atoi(std::string(c.attributes).substr(9).c_str()) : 230);
    }
}

TEST(MapFile, ItemsAreReadAsTheFormatSays) {
    Maps::MapFile map;
    // Any root name; only the root's direct children count, and the first node of a
    // name decides.
    ASSERT_TRUE(LoadInto(map, sim::EncipherMap(
        "<!-- made by hand --><anything version=\"300\">"
        "<group><shortDesc>nested</shortDesc></group>"
        "<longDesc>  spaced   out\n text </longDesc>"
        "<vehicleName/>"
        "<vendorName revision=\"3.5\">Tuner &amp; Co</vendorName>"
        "<swVersion>1.3.1.0-8458</swVersion>"
        "<vendorID>ABC</vendorID>"
        "<lock mask=\" -5xyz\">AAEC</lock>"
        "<romSum value=\"12\"/><saveDateTime value=\"nope\"/>"
        "<patches><!-- first child is no element --><p romOffset=\"1\">AAEC</p></patches>"
        "<features><a x=\"7\" y=\"8\"/><b z=\"12abc\"/><c z=\"q\"/><d/><a x=\"99\"/></features>"
        "<ramVersion/>"
        "</anything>")));
    EXPECT_EQ(map.version, 300);
    // The only shortDesc is nested in <group>, not a direct child of the root, so it is not read.
    EXPECT_EQ(map.header.shortDesc, "");
    EXPECT_EQ(map.header.longDesc, "spaced out text");
    EXPECT_EQ(map.header.vehicleName, "");
    EXPECT_EQ(map.header.vendorName, "Tuner & Co");
    EXPECT_FLOAT_EQ(map.header.revision, 3.5f);
    EXPECT_EQ(map.header.swVersion.type, 0);
    EXPECT_EQ(map.header.swVersion.revision, 1);
    // Both the three-letter "ABC" and, below, the five-letter "ABCDE" leave the default vendor ID.
    EXPECT_EQ(map.ecu.vendorID, Maps::VendorId());
    // The mask " -5xyz" is read as -5: the space is skipped, the sign is kept and the letters end
    // the number.
    EXPECT_EQ(map.ecu.lockMask, -5);
    EXPECT_EQ(map.ecu.lockData, (Bytes{0, 1, 2}));
    EXPECT_EQ(map.ecu.romSum, 12);
    // The text "nope" holds no number, so the date reads as 0.
    EXPECT_EQ(map.ecu.saveDateTime, 0);
    // The first child of <patches> is a comment, not an element, so no patch is read at all.
    EXPECT_TRUE(map.ecu.patches.empty());
    // First attribute names the feature; a repeated name keeps its first value.
    util::DataHash<std::string, int> features;
    features.Add("x", 7);
    features.Add("z", 12);
    features.Add("ram_version", 0);
    EXPECT_EQ(map.ecu.features, features);

    ASSERT_TRUE(LoadInto(map, MapOf("<vendorID>ABCDE</vendorID><patches><p/><q length=\"4\">AQID</q></patches>"
                                    "<features><r ram_version=\"4\"/></features><ramVersion ramVersion=\"9\"/>")));
    EXPECT_EQ(map.ecu.vendorID, Maps::VendorId());
    ASSERT_EQ(map.ecu.patches.size(), 2u);
    // Any element name counts as a patch here. <p/> gives a patch with no data, and the Base64
    // "AQID" decodes to 1, 2, 3.
    EXPECT_TRUE(map.ecu.patches[0].data.empty());
    EXPECT_EQ(map.ecu.patches[1].length, 4);
    EXPECT_EQ(map.ecu.patches[1].data, (Bytes{1, 2, 3}));
    // The feature's ram_version=4 stands, and the later <ramVersion ramVersion="9"/> does not
    // replace it.
    EXPECT_EQ(map.ecu.features.Get("ram_version"), 4);

    // This second file has no longDesc, so the description is only its prefix.
    EXPECT_EQ(Maps::FormatMapDescription(map.header), "Description: ");
    map.header.longDesc = "Stage 2";
    EXPECT_EQ(Maps::FormatMapDescription(map.header), "Description: Stage 2");
}

// One object reused for several files carries over what a file does not deliver.
TEST(MapFile, ReusedObjectKeepsWhatTheNextFileLacks) {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(5, h, e);
    Maps::MapFile map;
    ASSERT_TRUE(LoadInto(map, sim::EncipherMap(sim::MapXml(h, e, {1, 2, 3}))));
    // The load is metadata only, so the bad encData "!bad" is not decoded and the load still
    // succeeds.
    ASSERT_TRUE(LoadInto(map, MapOf("<vendorName>Other</vendorName><encData>!bad</encData>"), true));
    // shortDesc, which this file lacks, is cleared, while the lines below expect revision,
    // swVersion, the IDs, the lock data and romSum to carry over.
    EXPECT_EQ(map.header.shortDesc, "");
    EXPECT_EQ(map.header.vendorName, "Other");
    EXPECT_FLOAT_EQ(map.header.revision, h.revision);
    EXPECT_EQ(map.header.swVersion.text, h.swVersion.text);
    EXPECT_EQ(map.ecu.vendorID, e.vendorID);
    EXPECT_EQ(map.ecu.vehicleID, e.vehicleID);
    EXPECT_EQ(map.ecu.lockData, e.lockData);
    EXPECT_EQ(map.ecu.romSum, e.romSum);
    // Patches and features, absent from this file, are emptied rather than kept.
    EXPECT_TRUE(map.ecu.patches.empty());
    EXPECT_TRUE(map.ecu.features.empty());
    EXPECT_EQ(map.payload, (Bytes{1, 2, 3}));  // metadata only
    ASSERT_TRUE(LoadInto(map, MapOf("<vendorName revision=\"9\"/>")));
    EXPECT_EQ(map.header.vendorName, "");
    EXPECT_FLOAT_EQ(map.header.revision, h.revision);  // no text: the revision is not read
    EXPECT_EQ(map.payload, (Bytes{1, 2, 3}));          // no encData
    ASSERT_TRUE(LoadInto(map, MapOf("<encData/>")));
    // An empty encData clears the payload, while an absent one keeps it.
    EXPECT_TRUE(map.payload.empty());
}

// The XML parser's time grows with the square of the nesting depth and its stack with
// the depth: an absurdly deep text is refused at once instead of hanging or crashing.
TEST(MapFile, AbsurdlyDeepTextIsRefusedQuickly) {
    std::string deep;
    const int levels = 200000;
    for (int i = 0; i < levels; ++i)
        deep += "<a>";
    for (int i = 0; i < levels; ++i)
        deep += "</a>";
    Maps::MapFile map;
    // The vehicleID comes before the deep part, yet it must stay unset, so nothing from a refused
    // text reaches the object.
    EXPECT_FALSE(LoadInto(map, MapOf("<vehicleID>V1</vehicleID><x>" + deep + "</x>")));
    EXPECT_TRUE(map.ecu.vehicleID.empty());
    std::string fine;
    // 200 levels of nesting stay within what the reader takes.
    for (int i = 0; i < 200; ++i)
        fine = "<a>" + fine + "</a>";
    EXPECT_TRUE(LoadInto(map, MapOf("<vehicleID>V1</vehicleID>" + fine)));
}

// A Base64 text of `chars` characters (no padding when a multiple of four).
std::string Base64Run(size_t chars, int seed = 0) {
    // The byte count yields at least chars Base64 characters. For chars = 10 it is 7 bytes,
    // encoded as 12 characters with padding and cut to 10. For chars = 8 it is 6 bytes, exactly 8
    // characters with no padding.
    Bytes bytes(chars / 4 * 3 + (chars % 4 ? chars % 4 - 1 : 0));
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 29 + seed);
    return sim::Base64(bytes).substr(0, chars);
}

// The reader parses a map without its long Base64 texts and puts them back where they
// were read: whatever it answers, for every map, is what the whole plaintext parsed at
// once gives, field for field, also where such a text stands in odd places.
TEST(MapFile, LoadsEveryMapAsItsWholePlaintextReads) {
    // Both lengths are multiples of kMinRun, and the seeds differ, so L and M hold different
    // texts.
    const std::string L = Base64Run(4 * Maps::xml::SetAsideRuns::kMinRun, 1);
    const std::string M = Base64Run(3 * Maps::xml::SetAsideRuns::kMinRun, 2);
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(7, h, e);
    Bytes payload(5000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 13);
    Maps::MapHeader longH = h;
    longH.shortDesc = longH.longDesc = longH.vehicleName = longH.vendorName = L;
    longH.swVersion = FirmwareVersion(L);
    Maps::MapEcuData longE = e;
    longE.vehicleID = L;
    longE.lockData = Bytes(900, 7);
    longE.patches[1].data = Bytes(1200, 9);
    // withItems puts the items between a declared root and a closing encData M, so each case below
    // carries a long payload as well.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><map version=\"230\">";
    const std::string tail = "<encData>" + M + "</encData></map>";
    const auto withItems = [&](const std::string& items) { return head + items + tail; };

    const struct {
        const char* name;
        std::string xml;
    } cases[] = {
        {"a map as written", sim::MapXml(h, e, payload)},
        {"every text long", sim::MapXml(longH, longE, payload)},
        {"payload just under the bound", sim::MapXml(h, e, {}, {"map", "230", "<encData>" + Base64Run(255) + "</encData>"})},
        {"payload at the bound", sim::MapXml(h, e, {}, {"map", "230", "<encData>" + Base64Run(256) + "</encData>"})},
        {"padding inside the payload", withItems("<encData>" + L + "==" + M + "</encData><shortDesc>s</shortDesc>")},
        {"a long text in CDATA", withItems("<shortDesc><![CDATA[x>" + L + "<y]]></shortDesc>")},
        {"a long text after an unquoted value", withItems("<shortDesc a=<encData>" + L + "</shortDesc>")},
        {"a long text in a quoted value", withItems("<vendorName revision=\"2.5>" + L + "<\">V</vendorName>")},
        {"a long text in a comment", withItems("<shortDesc><!-- >" + L + "< --></shortDesc><!-->" + L + "<-->")},
        {"a long text ending a longer one", withItems("<longDesc>abc>" + L + "</longDesc>")},
        {"a long text after a reference", withItems("<longDesc>&amp;>" + L + "</longDesc>")},
        {"references that spell no letter", withItems("<longDesc>a&#x0A;b&#233;&#10;</longDesc>")},
        {"a long text after a lead byte", withItems("<longDesc>\xF0>" + L + "</longDesc>")},
        {"a long text in the declaration", "<?xml version=\"1.0>" + L + "<\"?>" + withItems("")},
        {"a long text after an unknown tag", withItems("<!x>" + L + "<shortDesc>s</shortDesc>")},
        {"a long text beside an element", withItems("<vehicleID>v<b/>" + L + "</vehicleID>")},
        {"a long text past the root", withItems("<shortDesc>s</shortDesc>") + ">" + L + "<"},
        {"a long text taken into a reference", withItems("<shortDesc>&#x>" + L + "<x41;</shortDesc>")},
        {"a marker spelled by a reference", head + "<shortDesc>&#75;XsetAsideRun0</shortDesc></map>>" + L + "<"},
        {"a marker's letters in the text", head + "<shortDesc>KXsetAsideRun0</shortDesc></map>>" + L + "<"},
        {"marker letters beside a payload", withItems("<longDesc>KXsetAsideRun12</longDesc>")},
        {"unclosed root after a long text", head + "<encData>" + L + "</encData>"},
        {"a bad reference after a long text", withItems("<shortDesc>&#xZZ;</shortDesc>")},
        {"a long text in the root's version", "<map version=\"230>" + L + "<\">" + tail},
    };
    // before holds a full earlier map, so a field that a case leaves out must keep the same old
    // value in both objects.
    Maps::MapFile before;
    ASSERT_TRUE(kxtest::WholeMapParse(before, sim::MapXml(h, e, {4, 5}).c_str(), false));
    for (const auto& c : cases) {
        for (const bool metadataOnly : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (metadataOnly ? ", metadata only" : ""));
            // Both start from an earlier map: what a file lacks keeps its value.
            Maps::MapFile read = before;
            Maps::MapFile whole = before;
            const bool loaded = LoadInto(read, sim::EncipherMap(c.xml), metadataOnly);
            // Both paths must agree on success or refusal, and MapDifference must then name no
            // field that differs.
            EXPECT_EQ(loaded, kxtest::WholeMapParse(whole, c.xml.c_str(), metadataOnly));
            EXPECT_EQ(kxtest::MapDifference(read, whole), "");
        }
    }
}

// The plaintext ends at its first zero byte, with its long texts set aside or not: a
// zero after a UTF-8 lead byte (which the parser steps over with the byte) ends it too,
// so a document that closes only past the zero is refused either way.
TEST(MapFile, AZeroByteEndsThePlaintextWhereverItStands) {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(3, h, e);
    for (const size_t payload : {size_t{10}, size_t{3000}}) {
        // No lead byte, a two-byte lead 0xCD and a four-byte lead 0xF0 stand before the zero. The
        // 10-byte and 3000-byte payloads give a short and a long Base64 text.
        for (const std::string before : {"", "\xCD", "\xF0"}) {
            SCOPED_TRACE(std::to_string(payload) + "-byte payload, " + std::to_string(before.size()) + " lead byte(s)");
            std::string xml = sim::MapXml(h, e, Bytes(payload, 3));
            // rfind finds the root's closing tag, which is the last one, so the inserted zero
            // comes before the document closes.
            const size_t close = xml.rfind("</map>");
            ASSERT_NE(close, std::string::npos);
            xml.insert(close, "<q>" + before + std::string(1, '\0') + "</q>");
            Maps::MapFile read;
            Maps::MapFile whole;
            const Bytes file = sim::EncipherMap(xml);
            // Both the set-aside reader and the whole-plaintext load must refuse the same file.
            EXPECT_FALSE(LoadInto(read, file, false));
            EXPECT_FALSE(kxtest::WholeMapLoad(whole, file, false));
        }
    }
}

// A map as written takes the short way: its payload is set aside, and the document
// parsed without it passes the check.
TEST(MapFile, AMapAsWrittenIsParsedWithoutItsPayload) {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    sim::SampleMap(2, h, e);
    // A writer puts line breaks and other characters as references.
    const std::string xml = sim::MapXml(h, e, Bytes(300000, 1), {"map", "230", "<b>one&#x0A;two &#233;</b>"});
    Maps::xml::SetAsideRuns runs;
    ASSERT_TRUE(runs.SetAside(xml.c_str(), xml.size()));
    // A text under 2000 characters cannot hold that payload, so it was set aside.
    EXPECT_LT(std::strlen(runs.Text()), 2000u);
    TiXmlDocument document;
    document.Parse(runs.Text(), nullptr, TIXML_DEFAULT_ENCODING);
    ASSERT_FALSE(document.Error());
    // Check is given the document parsed from the shortened text and must accept it.
    EXPECT_TRUE(runs.Check(document));
}

} // namespace
