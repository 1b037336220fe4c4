// Arbitrary device bytes, as a sequence of device transfers, through the transport's
// receive path and the command channel: no crash, no hang, no unbounded memory.
//
// Input: byte 0 picks the transfer mode (bit 0: framed), the operation (bits 1-2:
// receive, receiveFile, a file-list request, a settings request) and what every read
// gets once the records run out (bits 3-4: a time-out, an empty read, an 8-byte chunk
// without the framed marker, the marker alone). Then records of a 16-bit little-endian
// length and that many bytes, each one device transfer; lengths 0xFFFF, 0xFFFE and
// 0xFFFD are a time-out, a vanished device and an empty read.
#include "usb/CommandChannel.h"
#include "usb/SpoolFile.h"
#include "usb/records/ArchiveError.h"
#include "usb/records/DeviceSettings.h"
#include "usb/records/FileInfo2.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ScriptedDevice : public usb::VrexUSBDevice {
public:
    ScriptedDevice(const uint8_t* data, size_t size, int tail) : data_(data), size_(size), tail_(tail) {}

    int bulkWrite(const uint8_t*, int length, int) override { return length; }
    int bulkRead(uint8_t* buffer, int length, int) override {
        if (length <= 0)
            return 0;
        if (pos_ >= held_.size()) {
            held_.clear();
            pos_ = 0;
            if (at_ + 2 > size_)
                return afterTheEnd(buffer, length);
            const unsigned n = data_[at_] | (data_[at_ + 1] << 8);
            at_ += 2;
            if (n == 0xFFFF)
                return usb::kTransferTimeout;
            if (n == 0xFFFE)
                return usb::kDeviceGone;
            if (n == 0xFFFD)
                return 0;
            const size_t take = std::min<size_t>(n, size_ - at_);
            held_.assign(data_ + at_, data_ + at_ + take);
            at_ += take;
        }
        const size_t k = std::min(static_cast<size_t>(length), held_.size() - pos_);
        if (k > 0)  // an empty chunk holds no buffer to copy from
            std::memcpy(buffer, held_.data() + pos_, k);
        pos_ += k;
        return static_cast<int>(k);
    }
    int controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, int length, int) override {
        return length;
    }
    bool open(int, int) override { return true; }
    bool close(bool) override { return true; }
    bool isAvailable() override { return true; }
    uint16_t getDeviceValue() override { return 0; }
    int maxPacketSize() const override { return 64; }

private:
    int afterTheEnd(uint8_t* buffer, int length) {
        // Followed for a while, then silent: a long claimed reply fed two bytes a read
        // must still end in time.
        if (tail_ == 0 || ++tailReads_ > 256)
            return usb::kTransferTimeout;  // the device has nothing more to say
        if (tail_ == 1)
            return 0;
        const uint8_t bytes[8] = {uint8_t(tail_ == 3 ? 0xC0 : 0), uint8_t(tail_ == 3 ? 0xBB : 0)};
        const int n = std::min(length, tail_ == 3 ? 2 : 8);
        std::memcpy(buffer, bytes, static_cast<size_t>(n));
        return n;
    }

    const uint8_t* data_;
    size_t size_;
    size_t tailReads_ = 0;
    int tail_;
    size_t at_ = 0;
    std::vector<uint8_t> held_;
    size_t pos_ = 0;
};

struct Factory : usb::USBBackendFactory {
    const uint8_t* data;
    size_t size;
    int tail;
    std::unique_ptr<usb::VrexUSBDevice> makeFirst() override {
        return std::make_unique<ScriptedDevice>(data, size, tail);
    }
    std::unique_ptr<usb::VrexUSBDevice> makeSecond() override {
        return std::make_unique<ScriptedDevice>(nullptr, 0, 0);
    }
};

// A private folder for spool files and received files, removed at exit.
struct WorkFolder {
    std::string path;
    ~WorkFolder() {
        std::error_code ec;
        if (!path.empty() && path != "/tmp")
            std::filesystem::remove_all(path, ec);
    }
};

const std::string& workFolder() {
    static const WorkFolder folder{[] {
        std::string t = (std::filesystem::temp_directory_path() / "kx-usb-fuzz-XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        std::string f = made ? made : "/tmp";
        usb::SetSpoolFolder(f + "/temp");
        return f;
    }()};
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = workFolder();
    if (size < 1)
        return 0;
    auto factory = std::make_shared<Factory>();
    factory->data = data + 1;
    factory->size = size - 1;
    factory->tail = (data[0] >> 3) & 3;
    auto comm = std::make_unique<usb::USBCommunicator>(factory);
    if (comm->open(1, 1) != 0)
        return 0;
    comm->setTransferMode((data[0] & 1) ? 1 : 2);
    usb::CommandChannel channel;
    channel.setCommunicator(std::move(comm));
    try {
        switch ((data[0] >> 1) & 3) {
        case 0: {
            std::stringstream reply;
            channel.receive(reply, 1);
            break;
        }
        case 1:
            channel.receiveFile(folder + "/received.bin", 0x21);
            break;
        case 2: {
            std::vector<update::FileInfo2> list;
            channel.requestTextReplyFileList(0x26, "maps", list, 1);
            break;
        }
        default: {
            kx::DeviceSettings settings;
            channel.requestDeviceSettings(0x03, settings, 1);
            break;
        }
        }
    } catch (const usb::archive::archive_error&) {
        // A reply archive that cannot be read: the caller's error to handle.
    }
    return 0;
}
