// The device-record archive reader. The first byte picks the record type, the rest is
// the archive. A record that was read is written again; what the host writes must read
// back, and after one pass (a listing entry takes its name from its path, an old class
// version gains the current one) reading and writing must reproduce the same bytes.
#include "fuzz/support/Check.h"
#include "usb/records/RecordArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using usb::archive::archive_error;

template <class T>
void ReadOnly(const uint8_t* data, size_t size) {
    T record;
    try {
        usb::archive::ReadArchive(data, size, record);
    } catch (const archive_error&) {
    }
}

template <class T>
void RoundTrip(const uint8_t* data, size_t size) {
    T record;
    try {
        usb::archive::ReadArchive(data, size, record);
    } catch (const archive_error&) {
        return;
    }
    std::vector<uint8_t> first;
    try {
        first = usb::archive::WriteArchive(record);
    } catch (const archive_error&) {
        return;  // a path too long to send back
    }
    T again;
    usb::archive::ReadArchive(first, again);
    const std::vector<uint8_t> second = usb::archive::WriteArchive(again);
    T third;
    usb::archive::ReadArchive(second, third);
    Check(usb::archive::WriteArchive(third) == second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t kind = data[0];
    ++data;
    --size;
    switch (kind % 9) {
    case 0: ReadOnly<kx::DeviceSettings>(data, size); break;
    case 1: RoundTrip<KXMapMetaData>(data, size); break;
    case 2: RoundTrip<update::FileInfo>(data, size); break;
    case 3: RoundTrip<update::FileInfo2>(data, size); break;
    case 4: RoundTrip<update::VersionInfo>(data, size); break;
    case 5: RoundTrip<i18n::ustring>(data, size); break;
    case 6: RoundTrip<std::vector<update::FileInfo2>>(data, size); break;
    case 7: RoundTrip<std::string>(data, size); break;
    case 8: RoundTrip<std::vector<uint8_t>>(data, size); break;
    }
    return 0;
}
