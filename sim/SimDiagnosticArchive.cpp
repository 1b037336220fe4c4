/*
 * Assembles a simulated device's gzip-compressed diagnostic archive. The tar inside holds a
 * key=value description of the device, a listing of the virtual file system, a generated system
 * log and a random sensor capture. Each file is derived only from the profile and the file system.
 * BuildDiagnosticArchive builds the files and passes them through TarArchive, then Gzip.
 * DiagnosticArchivePath gives the file's path, whose name matches the archive's root folder.
 */
#include "sim/SimDiagnosticArchive.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace sim {

namespace {

constexpr size_t kBlock = 512;
constexpr uint32_t kArchiveDate = 1700000000;  // a fixed time: the same device, the same bytes

// An octal field of `width` bytes: digits, then a NUL.
void Octal(char* field, size_t width, uint64_t value) {
    // For example, a size of 1000 in a 12-byte field becomes "00000001750" followed by a NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

std::string Hex(uint32_t v) {
    char b[16];
    // For example, 0x1F becomes "0x0000001F".
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

std::string Listing(const VirtualFileSystem& files) {
    std::string out;
    for (const auto& folder : VirtualFileSystem::DeviceFolders()) {
        out += folder + "/\n";
        const auto entries = files.list(folder);
        // The folder's own line is written even when it cannot be listed.
        if (!entries)
            continue;
        for (const auto& e : *entries)
            out += "  " + e.name + (e.directory ? "/" : "  " + std::to_string(e.size)) + "\n";
    }
    return out;
}

std::string SystemLog(const SimProfile& p) {
    static const char* const events[] = {"ecu: session opened", "ecu: pid scan complete", "gauge: layout loaded",
                                         "datalog: channel list read", "usb: host attached", "power: ignition on"};
    std::string out;
    for (int i = 0; i < 400; ++i) {
        char line[160];
        // With i=1 the line is "[    19.389] ecu: pid scan complete (" followed by the firmware
        // version and ")". The six event texts repeat in order.
        std::snprintf(line, sizeof line, "[%6d.%03d] %s (%s)\n", 12 + i * 7, (i * 389) % 1000, events[i % 6],
                      p.firmwareVersion.c_str());
        out += line;
    }
    return out;
}

// Raw captures do not compress: the archive spans many device transfers.
std::string SensorCapture(size_t size, uint32_t serial) {
    // Seeded with the serial, so one device always gets the same capture; each draw gives its low
    // 8 bits.
    std::mt19937 rng(serial);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

} // namespace

std::string DiagnosticArchivePath(const SimProfile& profile) {
    return "dump/kx_info-" + DeviceIdText(profile.settings) + ".tar.gz";
}

std::vector<uint8_t> TarArchive(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<uint8_t> out;
    for (const auto& [name, contents] : files) {
        char header[kBlock] = {};
        // Names are cut to 99 bytes, and the zeroed header keeps a NUL after them.
        std::strncpy(header, name.c_str(), 99);
        Octal(header + 100, 8, 0644);
        Octal(header + 108, 8, 0);
        Octal(header + 116, 8, 0);
        Octal(header + 124, 12, contents.size());
        Octal(header + 136, 12, kArchiveDate);
        header[156] = '0';
        // The 6 bytes include the NUL after "ustar", and the version "00" follows it.
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        std::strcpy(header + 265, "root");
        std::strcpy(header + 297, "root");
        // The checksum is taken with its own field as blanks.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        // Writes six digits and a NUL; byte 155 stays zero.
        std::snprintf(header + 148, 8, "%06o", sum);
        out.insert(out.end(), header, header + kBlock);
        out.insert(out.end(), contents.begin(), contents.end());
        // Rounds up to whole blocks; for example, 1000 data bytes end at 1024 after their header.
        out.resize((out.size() + kBlock - 1) / kBlock * kBlock, 0);
    }
    // Two zero blocks mark the end of the archive.
    out.resize(out.size() + 2 * kBlock, 0);
    return out;
}

std::vector<uint8_t> Gzip(const std::vector<uint8_t>& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Compresses in one deflate call with Z_FINISH into a buffer of deflateBound plus a margin. It
    // returns an empty vector if setup fails or the stream does not finish.
    std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 64);
    z.next_in = const_cast<Bytef*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : std::vector<uint8_t>();
}

std::vector<uint8_t> BuildDiagnosticArchive(const SimProfile& p, const VirtualFileSystem& files) {
    const std::string id = DeviceIdText(p.settings);
    std::string device = "identification=" + id + "\nfirmware=" + p.firmwareVersion + "\nupdater=" +
                         p.updaterVersion + "\nboard_revision=" + p.infoString3 + "\nfeatures=" + Hex(p.features) +
                         "\noriginal_serial=" + Hex(p.settings.originalSerial) + "\nvehicle=" +
                         p.settings.vehicleId + "\ntransmission=" + p.settings.transmissionId + "\n";
    const std::string root = "kx_info-" + id + "/";
    // The files appear in this order inside one root folder named after the device.
    return Gzip(TarArchive({{root + "device.txt", device},
                            {root + "files.txt", Listing(files)},
                            {root + "system.log", SystemLog(p)},
                            {root + "sensor_capture.bin", SensorCapture(p.diagnosticCaptureBytes, p.settings.serial)}}));
}

} // namespace sim
