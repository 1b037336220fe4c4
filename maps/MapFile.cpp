#include "maps/MapFile.h"

#include "Util/FileHandler.h"
#include "maps/DeepStack.h"
#include "maps/MapXmlItems.h"
#include "maps/SetAsideRuns.h"
#include "maps/XmlNesting.h"
#include "pkg/MapEn7er.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace Maps {
namespace {

constexpr std::int32_t kMinVersion = 210;
constexpr std::int32_t kMaxVersion = 10011;
// Plaintexts with at most this many tags are parsed on the caller's own stack.
constexpr std::size_t kTagsOnCallerStack = 1024;
// Stack for a parse on the helper thread: a base and a bound per nesting level that
// the parser and the document's release use.
constexpr std::size_t kStackBase = 1u << 20;
constexpr std::size_t kStackPerTag = 512;

std::string TextOrEmpty(const TiXmlElement* element) {
    const char* text = xml::Text(element);
    return text ? std::string(text) : std::string();
}

} // namespace

bool MapFile::Load(const std::string& path, bool metadataOnly) {
    std::vector<std::uint8_t> bytes;
    {
        util::FileHandler file(path, "rb");
        if (!file.IsOpen())
            return false;
        const std::int64_t size = file.Size();
        if (size <= 0 || size > kMaxFileBytes)
            return false;
        // Room for the zeros the parser needs after the plaintext, which is shorter.
        bytes.reserve(static_cast<size_t>(size) + xml::kParserZeroTail);
        bytes.resize(static_cast<size_t>(size));
        const size_t got = file.Read(bytes.data(), 1, bytes.size());
        if (got == 0)
            return false;
        bytes.resize(got);
    }
    return LoadEnciphered(bytes, metadataOnly);
}

bool MapFile::LoadBytes(const std::uint8_t* data, std::size_t size, bool metadataOnly) {
    if (data == nullptr || size == 0)
        return false;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + xml::kParserZeroTail);
    bytes.assign(data, data + size);
    return LoadEnciphered(bytes, metadataOnly);
}

bool MapFile::LoadEnciphered(std::vector<std::uint8_t>& bytes, bool metadataOnly) {
    {
        pkg::MapEn7er cipher;
        if (cipher.decodeInPlace(bytes) != 0)
            return false;
    }
    // The text ends at its first zero byte. The parser, which steps over a UTF-8 lead
    // byte's whole sequence at once, would otherwise read on past a zero that follows
    // one: whatever follows the zero is cut off, so that every parse reads the same text.
    const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const size_t length = static_cast<size_t>(zero - bytes.begin());
    bytes.resize(length);
    bytes.insert(bytes.end(), xml::kParserZeroTail, 0);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    // The payload's Base64 is most of a map: parsed without it, a map costs little more
    // than its deciphering.
    xml::SetAsideRuns runs;
    if (runs.SetAside(text, length)) {
        const Parsed parsed = Parse(runs.Text(), metadataOnly, &runs);
        if (parsed != Parsed::Again)
            return parsed == Parsed::Loaded;
    }
    return Parse(text, metadataOnly, nullptr) == Parsed::Loaded;
}

MapFile::Parsed MapFile::Parse(const char* text, bool metadataOnly, xml::SetAsideRuns* runs) {
    if (XmlNestingDepth(text, kMaxXmlDepth) > kMaxXmlDepth)
        return Parsed::Refused;
    // Should the scan and the parser ever disagree, a parse that goes deep still runs
    // on a stack big enough for every tag of the text.
    const size_t tags = static_cast<size_t>(std::count(text, text + std::strlen(text), '<'));

    Parsed result = Parsed::Refused;
    auto parse = [&] {
        try {
            TiXmlDocument document;
            document.Parse(text, nullptr, TIXML_DEFAULT_ENCODING);
            if (document.Error())
                return;
            if (runs && !runs->Check(document)) {
                result = Parsed::Again;
                return;
            }
            const TiXmlElement* root = document.FirstChildElement();
            if (root == nullptr)
                return;
            std::int32_t v = 0;
            // A root without a readable version is refused like one out of range.
            if (!xml::IntAttribute(root, "version", v) || v < kMinVersion || v > kMaxVersion)
                return;
            const TiXmlElement* enc = xml::Item(root, "encData");
            const TiXmlNode* encText = enc ? enc->FirstChild() : nullptr;
            // The payload's text is decoded from where it lies, or not read at all.
            if (runs)
                runs->PutBack(encText);
            version = v;
            ParseHeader(header, root);
            ParseEcuData(ecu, root);
            if (!metadataOnly && enc) {
                const char* run = nullptr;
                size_t size = 0;
                if (runs && runs->RunOf(encText, run, size))
                    payload = xml::DecodeBase64(run, size);
                else
                    payload = xml::DecodeBase64(xml::Text(enc));
            }
            result = Parsed::Loaded;
        } catch (...) {  // out of memory: the file is refused
            result = Parsed::Refused;
        }
    };
    if (tags <= kTagsOnCallerStack)
        parse();
    else if (!RunWithStack(kStackBase + tags * kStackPerTag, parse))
        return Parsed::Refused;
    return result;
}

bool MapFile::ParseHeader(MapHeader& header, const TiXmlElement* root) {
    header.shortDesc = TextOrEmpty(xml::Item(root, "shortDesc"));
    header.longDesc = TextOrEmpty(xml::Item(root, "longDesc"));
    header.vehicleName = TextOrEmpty(xml::Item(root, "vehicleName"));

    const TiXmlElement* vendor = xml::Item(root, "vendorName");
    if (const char* text = xml::Text(vendor)) {
        header.vendorName = text;
        double revision = 0;
        if (xml::ReadDouble(vendor->Attribute("revision"), revision))
            header.revision = static_cast<float>(revision);
    } else {
        header.vendorName.clear();
    }

    if (const char* text = xml::Text(xml::Item(root, "swVersion")))
        header.swVersion = FirmwareVersion(std::string(text));
    return true;
}

bool MapFile::ParseEcuData(MapEcuData& ecu, const TiXmlElement* root) {
    if (const char* text = xml::Text(xml::Item(root, "vendorID")))
        ecu.vendorID.Assign(text);
    if (const char* text = xml::Text(xml::Item(root, "vehicleID")))
        ecu.vehicleID = text;

    if (const TiXmlElement* lock = xml::Item(root, "lock")) {
        xml::IntAttribute(lock, "mask", ecu.lockMask);
        if (const char* text = xml::Text(lock))
            ecu.lockData = xml::DecodeBase64(text);
    }
    xml::IntAttribute(xml::Item(root, "romSum"), "value", ecu.romSum);
    xml::IntAttribute(xml::Item(root, "saveDateTime"), "value", ecu.saveDateTime);

    ecu.patches.clear();
    if (const TiXmlElement* patches = xml::Item(root, "patches")) {
        const TiXmlNode* first = patches->FirstChild();
        for (const TiXmlElement* e = first ? first->ToElement() : nullptr; e; e = e->NextSiblingElement()) {
            MapPatch patch;
            xml::IntAttribute(e, "romOffset", patch.romOffset);
            xml::IntAttribute(e, "ramOffset", patch.ramOffset);
            xml::IntAttribute(e, "length", patch.length);
            patch.data = xml::DecodeBase64(xml::Text(e));
            ecu.patches.push_back(std::move(patch));
        }
    }

    ecu.features.clear();
    if (const TiXmlElement* features = xml::Item(root, "features")) {
        const TiXmlNode* first = features->FirstChild();
        for (const TiXmlElement* e = first ? first->ToElement() : nullptr; e; e = e->NextSiblingElement()) {
            const TiXmlAttribute* attribute = e->FirstAttribute();
            // A repeated name keeps its first value; a child without attributes names nothing.
            if (attribute && !ecu.features.Contains(attribute->Name()))
                ecu.features.Add(attribute->Name(), xml::AtoI(attribute->Value()));
        }
    }

    if (const TiXmlElement* ram = xml::Item(root, "ramVersion")) {
        std::int32_t value = 0;
        xml::IntAttribute(ram, "ramVersion", value);
        if (!ecu.features.Contains("ram_version"))
            ecu.features.Add("ram_version", value);
    }
    return true;
}

std::string FormatMapDescription(MapHeader header) {
    return "Description: " + header.longDesc;
}

} // namespace Maps
