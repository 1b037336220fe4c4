// The ECU data backup's checksum files on arbitrary bytes: the device's "backupcksum"
// against the copy saved beside the PC's backup. The files are told apart byte for
// byte, an empty one from a missing one, and the check never offers to push the PC's
// backup over a device that holds a checksum of its own.
//
// Input: byte 0 holds the facts no file tells (device file fetched, saved copy there,
// backup file there, link lost), byte 1 where the rest splits into the device's file
// and the saved copy.
#include "fuzz/support/Check.h"
#include "fuzz/support/ScratchFolder.h"
#include "kestrix_manager/backup/EcuBackupFolder.h"
#include "kestrix_manager/backup/EcuBackupRules.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ecubackup::Checksum;
using ecubackup::Event;

// Writes the file, or removes it when it is not to be there.
std::string Place(const char* name, bool present, const std::string& bytes) {
    const std::string path = (kxfuzz::ScratchFolder() / name).string();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (present) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

Checksum Expected(bool present, const std::string& bytes) {
    return !present ? Checksum::Unreadable : bytes.empty() ? Checksum::Empty : Checksum::Present;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t split = rest.empty() ? 0 : data[1] % (rest.size() + 1);
    const std::string deviceBytes = rest.substr(0, split);
    const std::string localBytes = rest.substr(split);
    const bool fetched = flags & 1;
    const bool saved = flags & 2;

    const std::string device = Place("backupcksum", fetched, deviceBytes);
    const std::string local = Place("backup_sum", saved, localBytes);
    ecubackup::CheckFacts facts;
    facts.device = ecubackup::ChecksumOf(device);
    facts.local = ecubackup::ChecksumOf(local);
    Check(facts.device == Expected(fetched, deviceBytes));
    Check(facts.local == Expected(saved, localBytes));
    facts.sameBytes = ecubackup::SameBytes(device, local);
    Check(facts.sameBytes == (fetched && saved && deviceBytes == localBytes));
    facts.localBackupExists = flags & 4;
    facts.noAnswer = !fetched && (flags & 8);

    const Event event = ecubackup::DecideCheck(facts);
    // The PC's copy goes back only to a device without a checksum of its own.
    if (event == Event::MissingOnKX)
        Check(facts.device != Checksum::Present && facts.local == Checksum::Present && facts.localBackupExists &&
              !facts.sameBytes);
    if (event == Event::Differs)
        Check(facts.device == Checksum::Present && !facts.sameBytes);
    return 0;
}
