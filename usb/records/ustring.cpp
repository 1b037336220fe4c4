#include "usb/records/ustring.h"

#include "usb/records/ArchiveReader.h"
#include "usb/records/ArchiveWriter.h"

namespace i18n {

using usb::archive::ClassId;

void load(usb::archive::ArchiveReader& in, ustring& s) {
    // Both versions are a 4-byte length followed by the bytes.
    (void)in.readClassHeader(ClassId::UString);
    s.str() = in.readText();
}

void save(usb::archive::ArchiveWriter& out, const ustring& s) {
    out.writeClassHeader(ClassId::UString);
    out.writeText(s.str());
}

} // namespace i18n
