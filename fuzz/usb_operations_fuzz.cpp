// Arbitrary device replies to every operation of the device interface: no crash, no
// hang, and no half-written out-parameter. A failed operation leaves what it was given
// to fill as it was (the local file of a transfer included); a consumer is called once,
// and only when the operation succeeds.
//
// Input: byte 0 picks the operation. Then one record per reply the operation reads:
//   flags (0x01 no reply, 0x02 enciphered, 0x04 large, 0x08 error flag, 0x10 wrong
//   trailer, 0x20 framed chunks, 0x40 a length field follows, 0x80 a cut-off follows),
//   the reply command byte, a 16-bit little-endian payload length, [u32 length field],
//   [u16 cut-off: its low 14 bits in packet bytes, its top 2 bits what every read gets
//   once the reply is out: a time-out, an empty read, a chunk without the framed marker,
//   the marker alone], then the payload.
#include "fuzz/support/Check.h"
#include "sim/SimUSBDevice.h"
#include "sim/TransportDevice.h"
#include "usb/SpoolFile.h"
#include "usb/USBManagerHost.h"
#include "usb/records/DeviceSettings.h"
#include "usb/records/FileInfo2.h"
#include "usb/records/KXMapMetaData.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kOperations = 46;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return pos_ < size_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
    std::vector<uint8_t> bytes(size_t n) {
        n = std::min(n, size_ - pos_);
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

sim::ReplySpec NextReply(Input& in) {
    sim::ReplySpec r;
    if (!in.more()) {
        r.silent = true;
        return r;
    }
    const uint8_t flags = in.u8();
    r.command = in.u8();
    const uint16_t length = in.u16();
    r.silent = flags & 0x01;
    r.enciphered = flags & 0x02;
    r.large = flags & 0x04;
    r.extraFlags = (flags & 0x08) ? 0x01 : 0;
    r.corruptTrailer = flags & 0x10;
    if (flags & 0x20)
        r.framed = true;
    if (flags & 0x40)
        r.lengthField = in.u32();
    if (flags & 0x80) {
        const uint16_t cut = in.u16();
        r.truncateAfter = cut & 0x3FFF;
        r.afterReply = static_cast<sim::ReplySpec::Stall>(cut >> 14);
    }
    r.payload = in.bytes(length);
    return r;
}

// A private folder for the local files and the spool, removed at exit. Never destroyed
// itself, so the exit handler can still name it.
const std::string& Folder() {
    static const std::string* folder = [] {
        char tmpl[] = "/tmp/kx-opfuzz-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        Check(made != nullptr);
        auto* path = new std::string(made);
        usb::SetSpoolFolder(*path + "/spool");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
        });
        return path;
    }();
    return *folder;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string& folder = Folder();
    const std::string local = folder + "/local.bin";
    const std::string out = folder + "/out.bin";
    {
        std::ofstream(local, std::ios::binary | std::ios::trunc) << "KXDATA";
        std::ofstream(out, std::ios::binary | std::ios::trunc) << "SENTINEL";
    }

    Input in(data + 1, size - 1);
    sim::TransportOptions options;
    options.numConfigurations = 4;
    // A reply that trickles after its end is followed for a while, then falls silent,
    // so a long claimed reply fed two bytes a read ends in time.
    options.stallReadLimit = 256;
    auto device = std::make_shared<sim::TransportDevice>(options);
    device->setResponder([&in](const sim::HostPacket&) { return NextReply(in); });
    usb::USBManagerHost host(std::make_shared<sim::SimBackendFactory>(device));
    Check(host.connect());

    static const uint8_t kData[] = {'K', 'X', 'D', 'A', 'T', 'A'};
    const std::string text0 = "untouched";
    std::string text = text0;
    const int op = data[0] % kOperations;
    switch (op) {
    case 0: host.loadDeviceSettings(); break;
    case 1: {
        kx::DeviceSettings s;
        s.vehicleId = text0;
        if (!host.getDeviceSettings(s))
            Check(s.vehicleId == text0 && s.serial == 0xFFFFFFFF);
        break;
    }
    case 2:
        if (!host.answerChallenge("0123456789abcdef0123456789abcdef", text))
            Check(text.empty());
        break;
    case 3: {
        const int r = host.getVersion(text);
        Check(r <= 1);
        if (r != 0)
            Check(text == text0);
        break;
    }
    case 4: {
        const int r = host.getInfoText(text);
        Check(r >= -1 && r <= 1);
        if (r != 1)
            Check(text == text0);
        break;
    }
    case 5: {
        uint32_t v = 0xDEADBEEF;
        if (!host.getValue2E(v))
            Check(v == 0xDEADBEEF);
        break;
    }
    case 6: host.sendDataFile(local); break;
    case 7: host.putFile07(local); break;
    case 8: host.uploadLocalFile(local, true); break;
    case 9: host.streamFlashLocalFile(local, true); break;
    case 10:
        if (!host.getFile0B("maps/a.ptm", out))
            Check(ReadFile(out) == "SENTINEL");
        break;
    case 11: host.fileCommand0F("maps/a.ptm"); break;
    case 12: host.fileCommand10("maps/a.ptm", "maps/b.ptm"); break;
    case 13: {
        KXMapMetaData m;
        m.header.vendorName = text0;
        const bool ok = host.getMapMetaData("maps/a.ptm", m);
        Check(m.name == "a.ptm");
        if (!ok)
            Check(m.header.vendorName == text0);
        break;
    }
    case 14: host.setMapMetaData("x", KXMapMetaData()); break;
    case 15: host.requestDisconnect(); break;
    case 16: {
        uint32_t v = 0xDEADBEEF;
        if (!host.getFeatures(v))
            Check(v == 0xDEADBEEF);
        break;
    }
    case 17:
        if (!host.getInfoString1(text))
            Check(text == text0);
        break;
    case 18:
        if (!host.getInfoString2(text))
            Check(text == text0);
        break;
    case 19: host.preUpdate("v1.0.0.2", "v1.1.0.0"); break;
    case 20: host.postUpdate("v1.0.0.2", "v1.1.0.0"); break;
    case 21: {
        const int r = host.getPartitionMd5("kx-app.img", 4096, text);
        Check(r <= 1);
        if (r != 0)
            Check(text == text0);
        break;
    }
    case 22: host.checkPartition("kx-app.img", 4096); break;
    case 23: {
        const int r = host.getPartitionInfo(text);
        Check(r <= 1);
        if (r != 0)
            Check(text == text0);
        break;
    }
    case 24: host.flashPartition("kx-app.img", "0123456789abcdef0123456789abcdef"); break;
    case 25: host.sendDataFileLocked(local); break;
    case 26: host.clearUpdater(); break;
    case 27: host.startTask("show_cur no_comms"); break;
    case 28: host.reboot(); break;
    case 29: host.command29(); break;
    case 30: host.command2F(); break;
    case 31: {
        int status = -12345;
        if (!host.getStatus(status))
            Check(status == -12345);
        break;
    }
    case 32: host.command1E(); break;
    case 33: host.sendFile(local, "maps/a.ptm"); break;
    case 34:
        if (!host.getFile(out, "maps/a.ptm"))
            Check(ReadFile(out) == "SENTINEL");
        break;
    case 35: host.deleteFile("maps/a.ptm"); break;
    case 36: host.fileCommand24("maps/a.ptm", "maps/b.ptm"); break;
    case 37: {
        std::vector<update::FileInfo2> list(3);
        list[1].Name = text0;
        if (!host.listDirectory("maps", list))
            Check(list.size() == 3 && list[1].Name == text0);
        break;
    }
    case 38:
        if (!host.getInfoString3(text))
            Check(text == text0);
        break;
    case 39:
        if (!host.getDeviceId(text))
            Check(text == text0);
        break;
    case 40: host.sendData(kData, sizeof kData); break;
    case 41: host.uploadFile("kx-app.img", kData, sizeof kData, true); break;
    case 42: host.sendFileFromMemory("maps/a.ptm", kData, sizeof kData); break;
    case 43: host.streamFlashFile("kx-app.img", kData, sizeof kData, true); break;
    case 44: host.sendDataLocked(kData, sizeof kData); break;
    case 45: {
        int calls = 0;
        const bool ok = host.getFileWithProgress("maps/a.ptm", [&](const uint8_t* p, size_t n) {
            ++calls;
            Check((p == nullptr) == (n == 0));
            if (n) {
                volatile uint8_t ends = static_cast<uint8_t>(p[0] ^ p[n - 1]);  // readable to the end
                (void)ends;
            }
        });
        Check(calls == (ok ? 1 : 0));
        break;
    }
    }
    // Nothing may be left in the spool folder.
    std::error_code ec;
    Check(std::filesystem::directory_iterator(folder + "/spool", ec) == std::filesystem::directory_iterator());
    return 0;
}
