/*
 * Implements every device operation as one or more commands over a USB command channel. Most
 * operations first take the device mutex through lockDevice, which also waits while another
 * thread's task owns the device. They then build a request payload with the archive helpers, run
 * the exchange through channel_, and turn failures or exceptions into false or a negative code.
 * connect and disconnect swap the communicator under both the device mutex and transportGate_. The
 * raw task reads and writes take only the gate and check closing_ first. File transfers send a
 * record describing the file, then the contents, under one hold of the lock.
 */
#include "usb/USBManagerHost.h"

#include "Util/FileHandler.h"
#include "Util/ProductData.h"
#include "Util/Security/SecureBuffer.h"
#include "Util/filesystem_adapter/filesystem_adapter.h"
#include "usb/LinkLog.h"
#include "usb/records/RecordArchive.h"

#include <cctype>
#include <climits>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace usb {

namespace ar = usb::archive;
namespace fs = std::filesystem;

namespace {

// Passed to every channel exchange and receive below as the reply value they are to accept.
constexpr uint8_t kReplyOk = 1;

// Seconds between 1 January 1601 and 1 January 1970 (UTC).
constexpr int64_t kEpoch1601Offset = 11644473600LL;

// Unlike DescribeLocal's dates, this count starts at 1970; the memory uploads below stamp their
// records with it, truncated to 32 bits.
uint32_t NowSeconds1970() {
    return static_cast<uint32_t>(static_cast<int64_t>(std::time(nullptr)));
}

// The device path's last component, whichever separator it uses.
std::string LastComponent(const std::string& path) {
    return filesystem_adapter::get_filename_as_string(fs::path(path));
}

// A local file described for the device: its path, size and time (seconds since 1601,
// low 32 bits). What cannot be examined stays 0 and the operation goes on.
struct LocalDescription {
    uint64_t size = 0;
    uint32_t date = 0;
    bool directory = false;
};

// A failed stat leaves size 0, date 0 and directory false. A directory reports only its flag, with
// size and date left 0.
LocalDescription DescribeLocal(const std::string& localPath) {
    LocalDescription d;
    struct stat st {};
    if (::stat(localPath.c_str(), &st) != 0)
        return d;
    d.directory = S_ISDIR(st.st_mode);
    if (d.directory)
        return d;
    d.size = static_cast<uint64_t>(st.st_size);
    // Shifts the 1970-based mtime to 1601 and keeps the low 32 bits. For example, an mtime of 0
    // gives 11644473600, which wraps to 3054539008.
    d.date = static_cast<uint32_t>(static_cast<int64_t>(st.st_mtime) + kEpoch1601Offset);
    return d;
}

// Name is the local path exactly as given, not a device path, and the directory flag is dropped.
update::FileInfo LocalFileInfo(const std::string& localPath) {
    const LocalDescription d = DescribeLocal(localPath);
    update::FileInfo f;
    f.Name = localPath;
    f.Size = d.size;
    f.Date = d.date;
    return f;
}

// A device path with its separators turned for the device ("maps\\a.ptm").
update::FileInfo TurnedFileInfo(const std::string& devicePath) {
    update::FileInfo f;
    f.Name = filesystem_adapter::get_path_as_string(fs::path(devicePath));
    return f;
}

// A device path kept as given, named by its last component.
update::FileInfo2 DeviceFileInfo2(const std::string& devicePath) {
    update::FileInfo2 f;
    // Path keeps the whole device path in native form, while Name carries only its last component.
    f.Path = filesystem_adapter::create_native_path(devicePath);
    f.Name = LastComponent(devicePath);
    return f;
}

std::vector<uint8_t> TextArchive(const std::string& text) {
    return ar::WriteArchive(text);
}

// Two text fields, in this order; used by preUpdate, postUpdate and flashPartition.
std::vector<uint8_t> TwoTextArchive(const std::string& first, const std::string& second) {
    ar::ArchiveWriter out;
    out.writeText(first);
    out.writeText(second);
    return out.release();
}

// The partition name, then its number as 4 raw little-endian bytes.
std::vector<uint8_t> PartitionArchive(const std::string& partition, int size) {
    ar::ArchiveWriter out;
    out.writeText(partition);
    // A negative size wraps rather than failing: -1 is written as 0xFFFFFFFF.
    out.writeU32(static_cast<uint32_t>(size));
    return out.release();
}

// Leading white space, an optional sign and decimal digits, as a stream read of an
// int takes them; nothing (and no change) when no number is there or it does not fit.
bool ParseStatus(const std::vector<uint8_t>& text, int& status) {
    // Trailing bytes after the digits are ignored. For example, "  -12x" gives -12, and "abc" or
    // "-" gives false with status unchanged.
    size_t i = 0;
    while (i < text.size() && std::isspace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    size_t digits = 0;
    for (; i < text.size() && std::isdigit(text[i]); ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        // Stops the long long from growing without bound, yet still lets 2147483648 through so
        // that "-2147483648" can become INT_MIN; a positive 2147483648 is rejected further down.
        if (value > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (digits == 0)
        return false;
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        return false;
    status = static_cast<int>(value);
    return true;
}

// Any exception inside becomes a failed result. (The device mutex is taken before, so
// a lock failure still reaches the caller.)
template <class F>
bool Guarded(F&& body) {
    // Catches everything, including allocation failures and exceptions thrown by callbacks run
    // inside body.
    try {
        return body();
    } catch (...) {
        return false;
    }
}

} // namespace

USBManagerHost::USBManagerHost() = default;

USBManagerHost::USBManagerHost(std::shared_ptr<USBBackendFactory> factory)
    : factory_(std::move(factory)) {}

USBManagerHost::~USBManagerHost() = default;

// ---- connection ----

bool USBManagerHost::connect() {
    // Takes mutex_ directly instead of through lockDevice, so it does not wait for a task. The
    // order, mutex_ before transportGate_, matches disconnect.
    std::lock_guard<std::mutex> keep(mutex_);
    std::lock_guard<std::mutex> gate(transportGate_);
    // An existing communicator is reused. A new one takes the injected factory, or the current one
    // when none was injected.
    if (!channel_.communicator())
        channel_.setCommunicator(std::make_unique<USBCommunicator>(
            factory_ ? factory_ : CurrentBackendFactory()));
    USBCommunicator* comm = channel_.communicator();
    const int vendor = product::VendorId();
    // Product ids are tried in the order given, and the first open that returns 0 wins and is
    // remembered.
    for (uint16_t pid : product::ProductIds()) {
        if (comm->open(vendor, pid) == 0) {
            productId_ = pid;
            connected_ = true;
            return true;
        }
    }
    // With no id opened, the communicator is dropped, so the next connect builds a fresh one from
    // the factory current then.
    comm->close();
    channel_.releaseCommunicator();
    connected_ = false;
    return false;
}

bool USBManagerHost::isConnected() {
    return connected_;
}

// Like connect, this does not wait through lockDevice. Clearing the owner and notifying lets
// threads blocked in lockDevice go on, and they will then find no communicator.
bool USBManagerHost::disconnect() {
    std::lock_guard<std::mutex> keep(mutex_);
    // No task outlives its link.
    taskOwner_ = std::thread::id();
    taskEnded_.notify_all();
    // Nothing is open, so the disconnect counts as done.
    if (!channel_.communicator())
        return true;
    // New raw calls fail from here on; the one in flight, if any, ends first.
    closing_ = true;
    connected_ = false;
    std::unique_ptr<USBCommunicator> comm;
    {
        // Waits here for any raw read or write in flight, which holds the gate, before taking the
        // communicator away.
        std::lock_guard<std::mutex> gate(transportGate_);
        comm = channel_.releaseCommunicator();
    }
    // By now the communicator is gone, so later raw calls return 0 or false on the null check even
    // with the flag cleared.
    closing_ = false;
    // Closed outside the gate, but still under the device mutex; only a close result of 0 counts
    // as success.
    return comm->close() == 0;
}

uint16_t USBManagerHost::getProductId() {
    return productId_;
}

bool USBManagerHost::setTransferMode(int mode) {
    const auto lock = lockDevice();
    USBCommunicator* comm = channel_.communicator();
    if (!comm)
        return false;
    comm->setTransferMode(mode);
    return true;
}

// The calling thread passes when no task is running or when it started the task itself, so a
// task's own thread can keep issuing commands. The lock is returned held.
std::unique_lock<std::mutex> USBManagerHost::lockDevice() {
    std::unique_lock<std::mutex> lock(mutex_);
    taskEnded_.wait(lock, [this] {
        return taskOwner_ == std::thread::id() || taskOwner_ == std::this_thread::get_id();
    });
    return lock;
}

// ---- raw task I/O ----

int USBManagerHost::readRaw(uint8_t* buffer, int length) {
    // Takes no device mutex. It reports 0 both while a disconnect is under way and when nothing is
    // open.
    if (closing_)
        return 0;
    std::lock_guard<std::mutex> gate(transportGate_);
    USBCommunicator* comm = channel_.communicator();
    return comm ? comm->read(buffer, length) : 0;
}

bool USBManagerHost::writeRaw(const uint8_t* data, int length) {
    if (closing_)
        return false;
    std::lock_guard<std::mutex> gate(transportGate_);
    USBCommunicator* comm = channel_.communicator();
    // Succeeds only when the communicator reports the whole length written.
    return comm && comm->write(data, length, true) == length;
}

// ---- building blocks (device mutex held) ----

int USBManagerHost::exchange(uint8_t command, const std::vector<uint8_t>& request,
                             std::vector<uint8_t>& reply) {
    return channel_.exchangeBytes(command, request, reply, kReplyOk);
}

// Sends an empty payload and drops the reply. There is no Guarded here, so anything the channel
// throws reaches the caller.
bool USBManagerHost::emptyCommand(uint8_t command) {
    std::vector<uint8_t> reply;
    return exchange(command, {}, reply) == 0;
}

// Decodes into a temporary, so `text` changes only after a successful exchange and decode; a
// nonzero result leaves it as it was.
int USBManagerHost::textReply(uint8_t command, const std::vector<uint8_t>& request,
                              std::string& text) {
    std::vector<uint8_t> reply;
    const int result = exchange(command, request, reply);
    if (result != 0)
        return result;
    std::string decoded;
    ar::ReadArchive(reply, decoded);
    text = std::move(decoded);
    return 0;
}

bool USBManagerHost::textCommand(uint8_t command, std::string& text) {
    const auto lock = lockDevice();
    return Guarded([&] { return textReply(command, {}, text) == 0; });
}

// The reply is an archive header followed by 4 raw little-endian bytes.
int USBManagerHost::wordReply(uint8_t command, uint32_t& value) {
    std::vector<uint8_t> reply;
    const int result = exchange(command, {}, reply);
    if (result != 0)
        return result;
    ar::ArchiveReader in(reply);
    value = in.readU32();
    return 0;
}

int USBManagerHost::sendRawPacketLocked(const uint8_t* data, size_t length, uint8_t command,
                                        bool enciphered, bool allowEmpty) {
    if (!channel_.communicator())
        return -1;
    // Zero length fails unless allowEmpty is set, and a nonzero length fails on null data. So
    // (nullptr, 0) passes only when allowEmpty is true.
    if (length == 0 ? !allowEmpty : data == nullptr)
        return -1;
    const int sent = channel_.sendMemory(data, length, command, enciphered);
    if (sent != 0)
        return sent;
    std::vector<uint8_t> discarded;
    // The reply is read and discarded so it cannot be taken for the answer to the next command;
    // the result is the receive status.
    return channel_.receiveBytes(discarded, kReplyOk);
}

int USBManagerHost::sendRawPacket(const uint8_t* data, size_t length, uint8_t command,
                                  bool enciphered) {
    const auto lock = lockDevice();
    return sendRawPacketLocked(data, length, command, enciphered, false);
}

// The record goes first, and a failed record means no data is sent. Both steps run under one lock
// so no other command interleaves.
bool USBManagerHost::recordThenData(uint8_t recordCommand, const update::FileInfo& record,
                                    const std::string& localPath, uint8_t dataCommand,
                                    bool enciphered) {
    const auto lock = lockDevice();
    return Guarded([&] {
        if (channel_.requestFileInfo(recordCommand, record, kReplyOk) != 0)
            return false;
        return channel_.sendFile(localPath, dataCommand, enciphered) == 0;
    });
}

// Passes allowEmpty as true, so a zero-length file still gets its content packet after the record.
bool USBManagerHost::recordThenMemory(uint8_t recordCommand,
                                      const std::vector<uint8_t>& recordArchive,
                                      const uint8_t* data, size_t length, uint8_t dataCommand,
                                      bool enciphered) {
    const auto lock = lockDevice();
    return Guarded([&] {
        std::vector<uint8_t> reply;
        if (exchange(recordCommand, recordArchive, reply) != 0)
            return false;
        return sendRawPacketLocked(data, length, dataCommand, enciphered, true) == 0;
    });
}

// ---- the operations, in slot order ----

bool USBManagerHost::loadDeviceSettings() {
    // Makes the same request as getDeviceSettings but keeps only whether it succeeded.
    const auto lock = lockDevice();
    return Guarded([&] {
        kx::DeviceSettings discarded;
        return channel_.requestDeviceSettings(0x03, discarded, kReplyOk) == 0;
    });
}

bool USBManagerHost::getDeviceSettings(kx::DeviceSettings& settings) {
    const auto lock = lockDevice();
    return Guarded([&] { return channel_.requestDeviceSettings(0x03, settings, kReplyOk) == 0; });
}

bool USBManagerHost::answerChallenge(const std::string& challenge, std::string& answer) {
    const auto lock = lockDevice();
    // Cleared first because textReply leaves `answer` untouched on failure, so a failed call
    // yields an empty answer.
    answer.clear();
    return Guarded([&] { return textReply(0x34, TextArchive(challenge), answer) == 0; });
}

// Returns -1 with no communicator or on any exception; otherwise it returns textReply's result,
// with 0 meaning success.
int USBManagerHost::getVersion(std::string& version) {
    const auto lock = lockDevice();
    if (!channel_.communicator())
        return -1;
    try {
        return textReply(0x04, {}, version);
    } catch (...) {
        return -1;
    }
}

// Returns three values: 1 on success, 0 with no communicator or after a failed exchange, and -1 on
// an exception.
int USBManagerHost::getInfoText(std::string& text) {
    const auto lock = lockDevice();
    if (!channel_.communicator())
        return 0;
    try {
        return textReply(0x28, {}, text) == 0 ? 1 : 0;
    } catch (...) {
        return -1;
    }
}

bool USBManagerHost::getValue2E(uint32_t& value) {
    const auto lock = lockDevice();
    return Guarded([&] { return wordReply(0x2E, value) == 0; });
}

// Any result other than -1 counts as success here, while sendDataFileLocked accepts only 0.
bool USBManagerHost::sendDataFile(const std::string& localPath) {
    const auto lock = lockDevice();
    return channel_.sendFile(localPath, 0x06, true) != -1;
}

bool USBManagerHost::putFile07(const std::string& localPath) {
    return recordThenData(0x07, LocalFileInfo(localPath), localPath, 0x08, false);
}

bool USBManagerHost::uploadLocalFile(const std::string& localPath, bool enciphered) {
    return recordThenData(0x09, LocalFileInfo(localPath), localPath, 0x0A, enciphered);
}

bool USBManagerHost::streamFlashLocalFile(const std::string& localPath, bool enciphered) {
    return recordThenData(0x2C, LocalFileInfo(localPath), localPath, 0x2D, enciphered);
}

// The record is passed as both request and reply, so the device's answer overwrites it before the
// contents are received under 0x0C.
bool USBManagerHost::getFile0B(const std::string& devicePath, const std::string& localPath) {
    const auto lock = lockDevice();
    return Guarded([&] {
        update::FileInfo record = TurnedFileInfo(devicePath);
        if (channel_.requestFileInfoReplyFileInfo(0x0B, record, record, kReplyOk) != 0)
            return false;
        return channel_.receiveFile(localPath, 0x0C);
    });
}

bool USBManagerHost::fileCommand0F(const std::string& devicePath) {
    const auto lock = lockDevice();
    return Guarded([&] {
        return channel_.requestFileInfo(0x0F, TurnedFileInfo(devicePath), kReplyOk) == 0;
    });
}

// Both records go in one archive, in argument order.
bool USBManagerHost::fileCommand10(const std::string& devicePath,
                                   const std::string& secondDevicePath) {
    const auto lock = lockDevice();
    return Guarded([&] {
        ar::ArchiveWriter out;
        save(out, TurnedFileInfo(devicePath));
        save(out, TurnedFileInfo(secondDevicePath));
        std::vector<uint8_t> reply;
        return exchange(0x10, out.release(), reply) == 0;
    });
}

// The lambda's result is kept, and the name is set afterwards even when the request failed. Only
// std::invalid_argument from LastComponent is caught, and it turns the whole call into false.
bool USBManagerHost::getMapMetaData(const std::string& devicePath, KXMapMetaData& meta) {
    const auto lock = lockDevice();
    const bool ok = Guarded([&] {
        return channel_.requestFileInfoReplyMapMetaData(0x12, TurnedFileInfo(devicePath), meta,
                                                        kReplyOk) == 0;
    });
    // The record is named after the path asked for, whatever the device said.
    try {
        meta.name = LastComponent(devicePath);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return ok;
}

// The path argument is not used; the request carries only `meta`.
bool USBManagerHost::setMapMetaData(const std::string&, const KXMapMetaData& meta) {
    const auto lock = lockDevice();
    return Guarded([&] { return channel_.requestMapMetaData(0x13, meta, kReplyOk) == 0; });
}

bool USBManagerHost::requestDisconnect() {
    const auto lock = lockDevice();
    return emptyCommand(0x05);
}

bool USBManagerHost::getFeatures(uint32_t& features) {
    const auto lock = lockDevice();
    return Guarded([&] { return wordReply(0x1F, features) == 0; });
}

bool USBManagerHost::getInfoString1(std::string& text) {
    return textCommand(0x30, text);
}

bool USBManagerHost::getInfoString2(std::string& text) {
    return textCommand(0x31, text);
}

// No Guarded wrapper here either: exceptions from building the archive or from the exchange reach
// the caller.
bool USBManagerHost::preUpdate(const std::string& first, const std::string& second) {
    const auto lock = lockDevice();
    std::vector<uint8_t> reply;
    return exchange(0x1B, TwoTextArchive(first, second), reply) == 0;
}

bool USBManagerHost::postUpdate(const std::string& first, const std::string& second) {
    const auto lock = lockDevice();
    std::vector<uint8_t> reply;
    return exchange(0x1C, TwoTextArchive(first, second), reply) == 0;
}

// Only archive errors are turned into -1. Other results are textReply's, so 0 means `md5` was
// filled.
int USBManagerHost::getPartitionMd5(const std::string& partition, int size, std::string& md5) {
    const auto lock = lockDevice();
    try {
        return textReply(0x27, PartitionArchive(partition, size), md5);
    } catch (const ar::archive_error&) {
        return -1;  // a reply that does not decode is a malformed reply, not a crash
    }
}

bool USBManagerHost::checkPartition(const std::string& partition, int size) {
    const auto lock = lockDevice();
    std::vector<uint8_t> reply;
    return exchange(0x2A, PartitionArchive(partition, size), reply) == 0;
}

int USBManagerHost::getPartitionInfo(std::string& text) {
    const auto lock = lockDevice();
    try {
        return textReply(0x2B, {}, text);
    } catch (const ar::archive_error&) {
        return -1;
    }
}

bool USBManagerHost::flashPartition(const std::string& first, const std::string& second) {
    const auto lock = lockDevice();
    std::vector<uint8_t> reply;
    return exchange(0x16, TwoTextArchive(first, second), reply) == 0;
}

// Takes the same path as sendDataFile but is stricter: only a result of 0 counts as success.
bool USBManagerHost::sendDataFileLocked(const std::string& localPath) {
    const auto lock = lockDevice();
    return channel_.sendFile(localPath, 0x06, true) == 0;
}

bool USBManagerHost::clearUpdater() {
    const auto lock = lockDevice();
    return emptyCommand(0x17);
}

// The owner is recorded only after the device accepted the command, and while mutex_ is held.
// Threads already waiting in lockDevice then re-check their condition and keep waiting.
bool USBManagerHost::startTask(const std::string& command) {
    const auto lock = lockDevice();
    if (channel_.requestText(0x1A, command, kReplyOk) != 0)
        return false;
    taskOwner_ = std::this_thread::get_id();
    return true;
}

// A call from any thread but the task's owner changes nothing. The notify wakes every thread
// waiting in lockDevice.
void USBManagerHost::endTask() {
    std::lock_guard<std::mutex> keep(mutex_);
    if (taskOwner_ != std::this_thread::get_id())
        return;
    taskOwner_ = std::thread::id();
    taskEnded_.notify_all();
}

bool USBManagerHost::reboot() {
    const auto lock = lockDevice();
    return emptyCommand(0x18);
}

bool USBManagerHost::command29() {
    const auto lock = lockDevice();
    return emptyCommand(0x29);
}

bool USBManagerHost::command2F() {
    const auto lock = lockDevice();
    return emptyCommand(0x2F);
}

// The reply bytes are read as plain text rather than as an archive. For example, a reply of "0\n"
// sets status to 0.
bool USBManagerHost::getStatus(int& status) {
    const auto lock = lockDevice();
    std::vector<uint8_t> reply;
    if (exchange(0x19, {}, reply) != 0)
        return false;
    return ParseStatus(reply, status);
}

bool USBManagerHost::command1E() {
    const auto lock = lockDevice();
    return emptyCommand(0x1E);
}

// The record's path and name come from the device path, while size, date and directory come from
// the local stat. When stat fails, zeros are sent and the transfer still goes on.
bool USBManagerHost::sendFile(const std::string& localPath, const std::string& devicePath) {
    const auto lock = lockDevice();
    return Guarded([&] {
        update::FileInfo2 record = DeviceFileInfo2(devicePath);
        const LocalDescription local = DescribeLocal(localPath);
        record.Size = local.size;
        record.Date = local.date;
        record.Directory = local.directory;
        if (channel_.requestFileInfo2(0x22, record, kReplyOk) != 0)
            return false;
        return channel_.sendFile(localPath, 0x23, false) == 0;
    });
}

bool USBManagerHost::getFile(const std::string& localPath, const std::string& devicePath) {
    return getFileWatched(localPath, devicePath, {}, nullptr);
}

// Zeroed before waiting for the lock, so a call that fails early still reports 0 here.
bool USBManagerHost::getFileWatched(const std::string& localPath, const std::string& devicePath,
                                    const TransferWatch& watch, int* localError) {
    if (localError)
        *localError = 0;
    const auto lock = lockDevice();
    return Guarded([&] {
        update::FileInfo2 record = DeviceFileInfo2(devicePath);
        // As in getFile0B, the device's reply record overwrites the request; its contents are not
        // used afterwards.
        if (channel_.requestFileInfo2ReplyFileInfo2(0x20, record, record, kReplyOk) != 0)
            return false;
        // The data request names the device file, not where it goes on this computer.
        return channel_.receiveFile(localPath, 0x21, devicePath, watch, localError);
    });
}

bool USBManagerHost::deleteFile(const std::string& devicePath) {
    const auto lock = lockDevice();
    return Guarded([&] {
        return channel_.requestFileInfo2(0x25, DeviceFileInfo2(devicePath), kReplyOk) == 0;
    });
}

bool USBManagerHost::fileCommand24(const std::string& devicePath,
                                   const std::string& secondDevicePath) {
    const auto lock = lockDevice();
    return Guarded([&] {
        // File records carry their path with "/" on the wire, whatever form it is given in.
        ar::ArchiveWriter out;
        save(out, DeviceFileInfo2(devicePath));
        save(out, DeviceFileInfo2(secondDevicePath));
        std::vector<uint8_t> reply;
        return exchange(0x24, out.release(), reply) == 0;
    });
}

// The folder is sent as text, and the channel fills `list` from the reply.
bool USBManagerHost::listDirectory(const std::string& folder,
                                   std::vector<update::FileInfo2>& list) {
    const auto lock = lockDevice();
    return Guarded(
        [&] { return channel_.requestTextReplyFileList(0x26, folder, list, kReplyOk) == 0; });
}

bool USBManagerHost::getInfoString3(std::string& text) {
    return textCommand(0x32, text);
}

bool USBManagerHost::getDeviceId(std::string& text) {
    return textCommand(0x33, text);
}

bool USBManagerHost::sendData(const uint8_t* data, size_t length) {
    const auto lock = lockDevice();
    // The device may not answer raw data at all, so only a send that could not be made
    // counts as a failure; other results are worth a log line.
    const int result = sendRawPacketLocked(data, length, 0x06, true, false);
    if (result != 0 && result != -1)
        LinkLog("raw data sent, reply result " + std::to_string(result));
    // For example, a reply result of 5 is logged and still returns true.
    return result != -1;
}

// The record is built before any lock is taken, since recordThenMemory takes it. Its time stamp is
// therefore set before any wait for another thread's task. Any exception while building gives
// false.
bool USBManagerHost::uploadFile(const std::string& devicePath, const uint8_t* data,
                                size_t length, bool enciphered) {
    std::vector<uint8_t> record;
    try {
        update::FileInfo f = TurnedFileInfo(devicePath);
        f.Size = length;
        f.Date = NowSeconds1970();
        record = ar::WriteArchive(f);
    } catch (...) {
        return false;
    }
    return recordThenMemory(0x09, record, data, length, 0x0A, enciphered);
}

// Uses a FileInfo2 record named by the device path, and the content is never enciphered.
bool USBManagerHost::sendFileFromMemory(const std::string& devicePath, const uint8_t* data,
                                        size_t length) {
    std::vector<uint8_t> record;
    try {
        update::FileInfo2 f = DeviceFileInfo2(devicePath);
        f.Size = length;
        f.Date = NowSeconds1970();
        record = ar::WriteArchive(f);
    } catch (...) {
        return false;
    }
    return recordThenMemory(0x22, record, data, length, 0x23, false);
}

// Built like uploadFile's record, but sent under the 0x2C and 0x2D commands.
bool USBManagerHost::streamFlashFile(const std::string& devicePath, const uint8_t* data,
                                     size_t length, bool enciphered) {
    std::vector<uint8_t> record;
    try {
        update::FileInfo f = TurnedFileInfo(devicePath);
        f.Size = length;
        f.Date = NowSeconds1970();
        record = ar::WriteArchive(f);
    } catch (...) {
        return false;
    }
    return recordThenMemory(0x2C, record, data, length, 0x2D, enciphered);
}

// Requires a result of exactly 0, unlike sendData, which fails only on -1.
bool USBManagerHost::sendDataLocked(const uint8_t* data, size_t length) {
    const auto lock = lockDevice();
    return sendRawPacketLocked(data, length, 0x06, true, false) == 0;
}

// Fetches the whole file with one 0x21 exchange that names the device path, then hands the buffer
// to the consumer once. An empty file is handed over as (nullptr, 0). An exception from the
// consumer is caught by Guarded and gives false.
bool USBManagerHost::getFileWithProgress(const std::string& devicePath,
                                         const PayloadConsumer& consumer) {
    const auto lock = lockDevice();
    std::vector<uint8_t> payload;
    const bool ok = Guarded([&] {
        update::FileInfo2 record = DeviceFileInfo2(devicePath);
        if (channel_.requestFileInfo2ReplyFileInfo2(0x20, record, record, kReplyOk) != 0)
            return false;
        if (exchange(0x21, TextArchive(devicePath), payload) != 0)
            return false;
        if (payload.empty())
            consumer(nullptr, 0);
        else
            consumer(payload.data(), payload.size());
        return true;
    });
    // Runs whether the transfer succeeded, failed or threw, since Guarded has already caught any
    // exception.
    Util::Security::Wipe(payload.data(), payload.size());
    return ok;
}

} // namespace usb
