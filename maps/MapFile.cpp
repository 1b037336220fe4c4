#include "maps/MapFile.h"

#include "Util/FileHandler.h"
#include "maps/DeepStack.h"
#include "maps/MapXmlItems.h"
#include "maps/XmlNesting.h"
#include "pkg/MapEn7er.h"

#include <tinyxml.h>

#include <algorithm>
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
        bytes.resize(static_cast<size_t>(size));
        const size_t got = file.Read(bytes.data(), 1, bytes.size());
        if (got == 0)
            return false;
        bytes.resize(got);
    }
    return LoadBytes(bytes.data(), bytes.size(), metadataOnly);
}

bool MapFile::LoadBytes(const std::uint8_t* data, std::size_t size, bool metadataOnly) {
    if (data == nullptr || size == 0)
        return false;
    std::vector<std::uint8_t> text;
    {
        pkg::MapEn7er cipher;
        if (cipher.decode(data, size, text) != 0)
            return false;
    }
    // The parser reads up to a terminating zero, which the plaintext does not carry. In
    // UTF-8 it steps over a lead byte's whole sequence at once, so a lead byte at the
    // very end would step past a single zero: enough zeros follow for its longest step.
    text.insert(text.end(), 8, 0);

    const char* xmlText = reinterpret_cast<const char*>(text.data());
    if (XmlNestingDepth(xmlText, kMaxXmlDepth) > kMaxXmlDepth)
        return false;
    // Should the scan and the parser ever disagree, a parse that goes deep still runs
    // on a stack big enough for every tag of the text.
    const size_t tags = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));

    bool ok = false;
    auto parse = [&] {
        try {
            TiXmlDocument document;
            document.Parse(xmlText, nullptr, TIXML_DEFAULT_ENCODING);
            if (document.Error())
                return;
            const TiXmlElement* root = document.FirstChildElement();
            if (root == nullptr)
                return;
            std::int32_t v = 0;
            // A root without a readable version is refused like one out of range.
            if (!xml::IntAttribute(root, "version", v) || v < kMinVersion || v > kMaxVersion)
                return;
            version = v;
            ParseHeader(header, root);
            ParseEcuData(ecu, root);
            if (!metadataOnly) {
                if (const TiXmlElement* enc = xml::Item(root, "encData"))
                    payload = xml::DecodeBase64(xml::Text(enc));
            }
            ok = true;
        } catch (...) {  // out of memory: the file is refused
            ok = false;
        }
    };
    if (tags <= kTagsOnCallerStack)
        parse();
    else if (!RunWithStack(kStackBase + tags * kStackPerTag, parse))
        return false;
    return ok;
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
