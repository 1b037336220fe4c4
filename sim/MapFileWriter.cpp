/*
 * Builds the XML text of a map from a header and ECU record, enciphers it into map-file bytes, and
 * makes sample files and broken files for testing the reader. MapXml escapes header texts through
 * Escape and TextItem, writes binary fields through Base64 and floats through Float, and appends
 * the payload last. EncipherMap and EncipherMapWithKey pass the finished text through pkg::EncT,
 * and the second uses FixedKey to supply the caller's key. SampleMap fills every field from a
 * seed, and BrokenMapFiles cuts, rekeys or alters the output of these same functions.
 */
#include "sim/MapFileWriter.h"

#include "pkg/EncT.h"
#include "pkg/ITKT.h"
#include "pkg/detail/MapKey.h"

#include <cstdio>

namespace sim {
namespace {

// Replaces the five XML special characters with entity references, so header texts can sit in
// element content and in attribute values. Every other byte, including those above 0x7F, is copied
// unchanged. For example, "a<b & c" becomes "a&lt;b &amp; c".
std::string Escape(const std::string& text) {
    std::string out;
    // The input length is only a lower bound, since each escaped character makes the string
    // longer.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string TextItem(const char* name, const std::string& text) {
    // Only the text is escaped; the element name is written as given.
    return "<" + std::string(name) + ">" + Escape(text) + "</" + name + ">";
}

std::string Float(float v) {
    char buf[32];
    // Nine significant digits are enough for a float to read back as the same value; 2.25f is
    // written as "2.25".
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// A key provider that hands the cipher a key given by the caller; prepare and release have nothing
// to do.
class FixedKey : public pkg::ITKT {
public:
    explicit FixedKey(Bytes key) : key_(std::move(key)) {}
    Bytes key() override { return key_; }
    void prepare() override {}
    void release() override {}

private:
    Bytes key_;
};

Bytes Enciphered(pkg::EncT& cipher, const std::string& xml) {
    Bytes out;
    // The whole text goes to the cipher in one call, and the result is written into a new vector.
    cipher.encode(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), out);
    return out;
}

} // namespace

// Encodes each 3-byte group as four 6-bit indices into the alphabet, then pads the tail. One
// leftover byte gives two characters and "==", and two leftover bytes give three characters and
// "=". For example, 4 input bytes give 4 + 2 + 2 = 8 characters.
std::string Base64(const Bytes& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // This is the exact output length: each started group of three bytes becomes four characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // The loop stops when fewer than three bytes remain, leaving i at the first unused byte for
    // the tail cases below.
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // The missing low bytes count as zeros, so the last character holds the leftover bits filled
    // out with zero bits.
    if (i + 1 == bytes.size()) {
        const uint32_t v = uint32_t(bytes[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Header texts are written only when they are not empty. Lock, romSum, saveDateTime, the patches
// and the features are always written, even when they are zero or empty.
std::string MapXml(const Maps::MapHeader& header, const Maps::MapEcuData& ecu, const Bytes& payload,
                   const MapXmlOptions& options) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + options.rootName;
    if (!options.version.empty())
        x += " version=\"" + Escape(options.version) + "\"";
    x += ">";
    if (!header.shortDesc.empty())
        x += TextItem("shortDesc", header.shortDesc);
    if (!header.longDesc.empty())
        x += TextItem("longDesc", header.longDesc);
    if (!header.vehicleName.empty())
        x += TextItem("vehicleName", header.vehicleName);
    if (!header.vendorName.empty()) {
        x += "<vendorName";
        // The revision has no element of its own and is written only as an attribute of
        // vendorName. So when vendorName is empty, the revision is dropped.
        if (header.revision >= 0)
            x += " revision=\"" + Float(header.revision) + "\"";
        x += ">" + Escape(header.vendorName) + "</vendorName>";
    }
    if (!header.swVersion.text.empty())
        x += TextItem("swVersion", header.swVersion.text);

    // The code is compared with a default-constructed VendorId, and a code equal to it is left
    // out.
    if (ecu.vendorID != Maps::VendorId())
        x += TextItem("vendorID", ecu.vendorID.ToString());
    if (!ecu.vehicleID.empty())
        x += TextItem("vehicleID", ecu.vehicleID);
    // Numbers are written in decimal by std::to_string, and negative values keep their minus sign.
    x += "<lock mask=\"" + std::to_string(ecu.lockMask) + "\">" + Base64(ecu.lockData) + "</lock>";
    x += "<romSum value=\"" + std::to_string(ecu.romSum) + "\"/>";
    x += "<saveDateTime value=\"" + std::to_string(ecu.saveDateTime) + "\"/>";
    x += "<patches>";
    for (const Maps::MapPatch& p : ecu.patches) {
        x += "<patch romOffset=\"" + std::to_string(p.romOffset) + "\" ramOffset=\"" +
             std::to_string(p.ramOffset) + "\" length=\"" + std::to_string(p.length) + "\">" +
             Base64(p.data) + "</patch>";
    }
    x += "</patches><features>";
    for (const auto& [name, value] : ecu.features)
        x += "<feature " + name + "=\"" + std::to_string(value) + "\"/>";
    x += "</features>";
    // Written as it stands, after the features and before encData.
    x += options.extraItems;
    if (!payload.empty())
        x += "<encData>" + Base64(payload) + "</encData>";
    x += "</" + options.rootName + ">\n";
    return x;
}

// The key comes from pkg::detail::MapKey, and the nonce is passed to EncT as an int.
Bytes EncipherMap(const std::string& xml, std::uint32_t nonce) {
    pkg::detail::MapKey key;
    pkg::EncT cipher(key, 16, static_cast<int>(nonce));
    return Enciphered(cipher, xml);
}

Bytes EncipherMapWithKey(const std::string& xml, const Bytes& key) {
    FixedKey provider(key);
    // Uses a fixed nonce of its own instead of taking one from the caller.
    pkg::EncT cipher(provider, 16, 0x5eed);
    return Enciphered(cipher, xml);
}

// Both outputs are reset first, so no field from an earlier call survives.
void SampleMap(int seed, Maps::MapHeader& header, Maps::MapEcuData& ecu) {
    const std::string n = std::to_string(seed);
    header = Maps::MapHeader();
    // The angle brackets, ampersand and quotes in these texts exercise Escape.
    header.shortDesc = "Stage " + n + " <93 & up>";
    // Contains bytes above 0x7F and double quotes.
    header.longDesc = "Long description " + n + " \xc3\xa9t\xc3\xa9 \"quoted\"";
    header.vehicleName = "Vehicle " + n;
    header.vendorName = "Vendor " + n;
    // Seed 1 gives 2.25. Any seed of -1 or more gives at least 0.25, which is not below 0, so the
    // revision is written.
    header.revision = 1.25f + seed;
    header.swVersion = FirmwareVersion("v1." + n + ".0.0");
    ecu = Maps::MapEcuData();
    // Seed 1 gives "VNB1".
    ecu.vendorID.Assign(std::string("VN") + char('A' + seed % 26) + char('0' + seed % 10));
    ecu.vehicleID = "VEH_" + n + "_CF";
    ecu.lockMask = 0x70 + seed;
    ecu.lockData = {uint8_t(seed), 0xFF, 0x00, 0x7E};
    // The negative romSum, the negative ramOffsets and the launch value of -1 exercise signed
    // numbers.
    ecu.romSum = -123456 - seed;
    ecu.saveDateTime = 1700000000 + seed;
    for (int i = 0; i < 3; ++i) {
        Maps::MapPatch p;
        // For seed 1 the three patches have romOffset 0x1001, 0x2001 and 0x3001, ramOffset 0, -1
        // and -2, and length 3, 4 and 5.
        p.romOffset = 0x1000 * (i + 1) + seed;
        p.ramOffset = -i;
        p.length = 3 + i;
        for (int k = 0; k < p.length; ++k)
            p.data.push_back(uint8_t(k * 37 + i + seed));
        ecu.patches.push_back(p);
    }
    ecu.features.Add("boost", 12 + seed);
    ecu.features.Add("ram_version", 7);
    ecu.features.Add("launch", -1);
}

// Most entries start from the seed-1 sample map with the payload {1, 2, 3}. Each entry changes one
// thing, and its name says what.
std::vector<BrokenMap> BrokenMapFiles() {
    Maps::MapHeader h;
    Maps::MapEcuData e;
    SampleMap(1, h, e);
    // Captures h and e by reference, so these variants differ from the good file only in the
    // version attribute.
    const auto withVersion = [&](const std::string& v) {
        MapXmlOptions o;
        o.version = v;
        return EncipherMap(MapXml(h, e, {1, 2, 3}, o));
    };
    // The well-formed reference file, with default options; several entries below are cut from it.
    const Bytes good = EncipherMap(MapXml(h, e, {1, 2, 3}));
    const Bytes otherKey(16, 0xA5);

    std::vector<BrokenMap> out;
    out.push_back({"empty", {}});
    out.push_back({"one byte", {0x42}});
    out.push_back({"nonce only", {0, 0, 0, 1}});
    // Keeps only the first 12 bytes of the good file.
    out.push_back({"twelve bytes", Bytes(good.begin(), good.begin() + 12)});
    // The smallest well-formed map text, enciphered under a key of sixteen 0xA5 bytes.
    out.push_back({"smallest text, other key", EncipherMapWithKey("<m version=\"230\"/>", otherKey)});
    out.push_back({"whole map, other key", EncipherMapWithKey(MapXml(h, e, {1, 2, 3}), otherKey)});
    out.push_back({"version 209", withVersion("209")});
    out.push_back({"version 10012", withVersion("10012")});
    out.push_back({"no version", withVersion("")});
    out.push_back({"version not a number", withVersion("abc")});
    out.push_back({"not XML", EncipherMap("this is not a map at all, just text")});
    out.push_back({"comment only", EncipherMap("<!-- nothing here -->")});
    out.push_back({"unclosed root", EncipherMap("<map version=\"230\"><shortDesc>x</shortDesc>")});
    // Drops the good file's last byte; the next entry drops its first 8 bytes instead.
    out.push_back({"last byte cut", Bytes(good.begin(), good.end() - 1)});
    out.push_back({"first block cut", Bytes(good.begin() + 8, good.end())});
    return out;
}

} // namespace sim
