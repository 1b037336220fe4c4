#pragma once
// The wire between the program and the simulated Kestrix process: a Unix SOCK_SEQPACKET
// connection per opened device, one message per USB call (or per batch of them) and one
// answer per message. A closed connection means the device has gone. Numbers are
// little-endian.
//
//   open     'O' i32 vendor, i32 product            -> i32 ok, u16 bcdDevice, i32 packetSize
//   write    'W' i32 timeoutMs, bytes               -> i32 result, i32 credit
//   read     'R' i32 length, i32 timeoutMs          -> i32 result, bytes
//   control  'C' u8 type, u8 request, u16 value, u16 index, i32 length, i32 timeoutMs,
//                bytes (host to device only)        -> i32 result, bytes (device to host only)
//   close    'X' u8 deviceGone                      -> i32 ok
//   presence 'P'                                    -> i32 present, u32 attachCount
//   read on  'A' i32 length, i32 timeoutMs          -> records {i32 result, bytes when result > 0}
//   writes   'B' i32 timeoutMs, records {i32 length, bytes}
//                                                    -> i32 ok, i32 credit
//
// A presence query needs no opened device: it is how the program learns that the
// device left the bus (a reboot, a disconnect request, a pulled cable) and came back.
// The attach count changes each time the device leaves.
//
// Large files would cost a round trip per USB call; two things spare them without changing
// what either side sees of the transfers:
// - 'A' answers with the read asked for, then with the device's next whole transfers of
//   the same reply, read ahead while they are plain reply bytes (no fault due, the reply
//   not yet ending). The program hands them out to its next reads as the device would.
// - 'credit' is how many bytes of writes the device takes whole from now on without a word
//   (no write fault queued, present, open): the program may answer such writes itself and
//   send them later as one 'B' (before any other call). The credit lasts until the next
//   read, so the first write of every request asks the device. Should a write of a batch
//   come out otherwise after all, the simulator closes the connection.
//
// So a fault queued on the simulated device before a request or a reply starts strikes
// exactly as it would over USB; one queued while either is under way strikes at the
// program's next call that reaches the simulator.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace usb::simsocket {

// Environment variable that names the socket; only test builds look at it.
constexpr char kSocketEnv[] = "KX_SIM_SOCKET";
// Folder name under the private runtime folder, and the default socket name in it.
constexpr char kRuntimeFolderName[] = "kxsim";
constexpr char kDefaultSocketName[] = "kestrix.sock";

constexpr uint8_t kOpen = 'O';
constexpr uint8_t kWrite = 'W';
constexpr uint8_t kRead = 'R';
constexpr uint8_t kControl = 'C';
constexpr uint8_t kClose = 'X';
constexpr uint8_t kPresence = 'P';
constexpr uint8_t kReadOn = 'A';
constexpr uint8_t kWriteBatch = 'B';

// Largest message either side sends: a read or write of one plain chunk plus headers,
// with room for control transfers.
constexpr size_t kMaxMessage = 64 * 1024 + 32;
// Bytes of transfers read ahead in one answer, and of writes in one batch: both well under
// the socket's default send buffer, which bounds one message.
constexpr size_t kReadAheadBytes = 128 * 1024;
constexpr size_t kWriteBatchBytes = 128 * 1024;
// Read ahead one transfer at a time: the device gives at most the rest of its transfer.
constexpr int kReadAheadLength = 2048;
// Largest message of all: a read or a batch on top of a plain message.
constexpr size_t kMaxLinkMessage = kMaxMessage + kReadAheadBytes + 64;

inline void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutI32(std::vector<uint8_t>& out, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Reads fixed fields from one message; every read is bounds checked.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool u8(uint8_t& v) {
        if (size_ - pos_ < 1)
            return false;
        v = data_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (size_ - pos_ < 2)
            return false;
        v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool i32(int32_t& v) {
        if (size_ - pos_ < 4)
            return false;
        uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
        v = static_cast<int32_t>(u);
        pos_ += 4;
        return true;
    }
    void skip(size_t n) { pos_ += n < size_ - pos_ ? n : size_ - pos_; }
    const uint8_t* rest() const { return data_ + pos_; }
    size_t restSize() const { return size_ - pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace usb::simsocket
