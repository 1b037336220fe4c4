#pragma once
// Constants of the version-3 binary archive layout that the device reads and writes.
#include <cstddef>
#include <cstdint>

namespace usb::archive {

// "serialization::archive" after its 4-byte length, library version, four size bytes
// (int, long, float, double) and a 4-byte int holding 1.
constexpr size_t kHeaderSize = 35;
constexpr char kSignature[] = "serialization::archive";
constexpr uint32_t kSignatureLength = sizeof(kSignature) - 1;
constexpr uint8_t kLibraryVersion = 3;
constexpr uint8_t kIntSize = 4;
constexpr uint8_t kLongSize = 4;
constexpr uint8_t kFloatSize = 4;
constexpr uint8_t kDoubleSize = 8;

// Classes that carry a two-byte class header (tracking flag, class version) before
// their first object in an archive.
enum class ClassId : uint8_t {
    DeviceSettings,
    MapMetaData,
    FileInfo,
    FileInfo2,
    VersionInfo,
    UString,
    FileInfo2List,
};
constexpr size_t kClassCount = 7;

// The version this host writes for each class, in ClassId order.
constexpr uint8_t kCurrentClassVersion[kClassCount] = {10, 0, 0, 1, 0, 1, 0};

constexpr uint8_t CurrentVersion(ClassId id) {
    return kCurrentClassVersion[static_cast<size_t>(id)];
}

} // namespace usb::archive
