#pragma once
// Anchors shared by the transfer benches: the least work a transfer of the same bytes
// can do, with the host's own checksum code, so a ratio shows the host's overhead.
#include "pkg/CRC32Checksummer.h"
#include "usb/SpoolFile.h"
#include "usb/USBCommunicator.h"
#include "usb/VrexUSBDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kxbench {

// Reads `packetSize` bytes from `device` in work-buffer transfers, checksums them and
// gathers them into 512 KiB batches written to a spool file, which is then moved to
// `local`: what any receive of a large reply to a file must do.
inline bool CopyCrcToFile(usb::VrexUSBDevice& device, uint64_t packetSize, const std::string& local) {
    static std::vector<uint8_t> buffer(usb::USBCommunicator::kWorkBufferSize);
    static std::vector<uint8_t> batch;
    batch.reserve(usb::USBCommunicator::kSpoolBatch + buffer.size());
    usb::SpoolFile spool;
    bool ok = spool.create();
    uint32_t crc = pkg::CRC32Checksummer::kInitial;
    for (uint64_t got = 0; got < packetSize;) {
        const int n = device.bulkRead(buffer.data(), static_cast<int>(buffer.size()), 7000);
        if (n <= 0)
            return false;
        crc = pkg::CRC32Checksummer::update(crc, buffer.data(), static_cast<size_t>(n));
        batch.insert(batch.end(), buffer.data(), buffer.data() + n);
        got += static_cast<uint64_t>(n);
        if (batch.size() >= usb::USBCommunicator::kSpoolBatch || got == packetSize) {
            ok = spool.append(batch.data(), batch.size()) && ok;
            batch.clear();
        }
    }
    benchmark::DoNotOptimize(crc);
    return spool.moveTo(local) && ok;
}

// Reads a file through stdio with a 1 MiB buffer in 2048-byte pieces and checksums
// them: what any send streamed from a file must do.
inline bool ReadCrcFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    static std::vector<char> buffer(1 << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    uint8_t piece[2048];
    uint32_t crc = pkg::CRC32Checksummer::kInitial;
    size_t n;
    while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
        crc = pkg::CRC32Checksummer::update(crc, piece, n);
    std::fclose(f);
    benchmark::DoNotOptimize(crc);
    return true;
}

} // namespace kxbench
