/*
 * Reads and writes map metadata as one class-version-0 archive record. Its fields follow a single
 * fixed order shared by load and save, so a change to either side must be made on the other too.
 * The four header texts travel as ustring records.
 */
#include "usb/records/KXMapMetaData.h"

#include "usb/records/ArchiveError.h"
#include "usb/records/ArchiveReader.h"
#include "usb/records/ArchiveWriter.h"
#include "usb/records/ustring.h"

using usb::archive::ClassId;

namespace {

std::string LoadUString(usb::archive::ArchiveReader& in) {
    i18n::ustring s;
    load(in, s);
    return std::move(s.str());
}

} // namespace

void load(usb::archive::ArchiveReader& in, KXMapMetaData& m) {
    // Any other version throws before a field is touched.
    if (in.readClassHeader(ClassId::MapMetaData) != 0)
        throw usb::archive::archive_error(usb::archive::ARCHIVE_UNSUPPORTED_CLASS_VERSION,
                                          "unsupported class version of map metadata");
    // Fields are set as they are read, so a read that fails partway leaves the earlier ones
    // changed; ReadArchive decodes into a copy, so its caller's record is spared.
    m.name = in.readText();
    m.header.shortDesc = LoadUString(in);
    m.header.longDesc = LoadUString(in);
    m.header.vehicleName = LoadUString(in);
    m.header.vendorName = LoadUString(in);
    m.header.revision = in.readF32();
    m.ecu.vehicleID = in.readText();
    m.ecu.vendorID.Assign(in.readText());
    m.ecu.lockMask = in.readI32();
    m.ecu.lockData = in.readByteVector();
    m.value0 = in.readU64();
    m.value1 = in.readU64();
}

void save(usb::archive::ArchiveWriter& out, const KXMapMetaData& m) {
    out.writeClassHeader(ClassId::MapMetaData);
    out.writeText(m.name);
    save(out, i18n::ustring(m.header.shortDesc));
    save(out, i18n::ustring(m.header.longDesc));
    save(out, i18n::ustring(m.header.vehicleName));
    save(out, i18n::ustring(m.header.vendorName));
    out.writeF32(m.header.revision);
    out.writeText(m.ecu.vehicleID);
    // ToString always yields exactly 4 characters, zero bytes included, so load's Assign takes the
    // same code back.
    out.writeText(m.ecu.vendorID.ToString());
    out.writeI32(m.ecu.lockMask);
    out.writeByteVector(m.ecu.lockData.data(), m.ecu.lockData.size());
    out.writeU64(m.value0);
    out.writeU64(m.value1);
}
