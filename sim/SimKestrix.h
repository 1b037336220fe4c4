#pragma once
// The simulated Kestrix at the command level: it answers every command of the device
// interface from its own state (files, identity, settings, partitions, status, boot
// mode), keeps a decoded log of every request, and can be told to misbehave for a given
// command. It knows nothing of USB: the transport level hands it whole request packets
// and carries its replies back.
//
// Thread-safe: the transport, the simulator process and tests may call it from several
// threads.
#include "sim/SimProfile.h"
#include "sim/VirtualFileSystem.h"
#include "usb/records/KXMapMetaData.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// One request packet as the device received it.
struct RequestPacket {
    uint8_t mode = 2;
    uint8_t flags = 0;
    uint8_t command = 0;
    std::vector<uint8_t> payload;
    bool streamed = false;     // the payload went to the sink payloadSink() gave
    uint64_t payloadSize = 0;  // of a streamed payload
};

// What the device does about one request.
struct Response {
    bool silent = false;  // no reply at all: the host's reads time out
    uint8_t mode = 2;     // header mode byte of the reply
    uint8_t flags = 0;    // 0x01: error reply
    uint8_t command = 1;  // 1 accepted
    std::vector<uint8_t> payload;
    // A file's bytes in place of `payload`, read as the reply goes out.
    std::shared_ptr<const VirtualFileSystem::Reader> file;
    bool encipher = false;  // sent enciphered (the transport enciphers)
    bool large = false;     // sent with the large flag
    bool leaveAfter = false;  // the device leaves the bus once the reply has been read
};

// A request as the log keeps it, decoded by command.
struct LoggedRequest {
    uint8_t command = 0;
    uint8_t flags = 0;
    uint8_t mode = 0;
    uint64_t payloadSize = 0;
    std::vector<uint8_t> payload;     // kept up to kLoggedPayloadLimit bytes
    std::vector<std::string> texts;   // record paths and text arguments, in order
    std::optional<uint32_t> number;   // the raw 32-bit argument of 0x27 and 0x2A
    std::optional<uint64_t> recordSize;  // Size of a file record
    std::optional<uint32_t> recordDate;  // Date of a file record
    bool malformed = false;           // the payload did not decode
    uint8_t replyCommand = 0;         // 0 when no reply went out
    uint8_t replyFlags = 0;
};

// A misbehaviour for the next requests of one command.
struct CommandFault {
    enum class Kind {
        ReplyCommand,   // answer with another reply command byte (`value`)
        ErrorReply,     // answer with the error flag
        Silent,         // never answer (the host times out)
        Leave,          // answer, then leave the bus
        Garbage,        // answer with `payload` in place of the real reply payload
    };
    Kind kind = Kind::ReplyCommand;
    uint8_t value = 2;
    std::vector<uint8_t> payload{};
};

// Misbehaviour of the partition writes of an update, by partition name.
struct WriteFaults {
    // A write (flash or stream write) of this partition stops after n bytes: the device
    // drops off the bus mid-write, as a pulled cable does, and powers up again. The
    // partition stays half-written until it is written whole.
    std::map<std::string, uint64_t> vanishAfter;
    // The next write of the partition ends up with other bytes than those sent.
    std::set<std::string> corrupt;
    // The digest check (0x2A) of this partition is refused this many times.
    std::map<std::string, int> failChecks;
    // A stream write (0x2C/0x2D) of this partition is refused this many times.
    std::map<std::string, int> failStreams;
    // The device drops off the bus when asked to check this partition (0x2A).
    std::set<std::string> vanishOnCheck;
    // After this partition is written the device's status stays at this value (below
    // 100: stuck; negative: failed).
    std::map<std::string, int> statusAfterWrite;
    // This many reboot requests (0x18) are answered and ignored.
    int ignoredReboots = 0;
};

class SimKestrix {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kLoggedPayloadLimit = 64 * 1024;

    explicit SimKestrix(SimProfile profile);

    // ---- transport side ----
    Response handle(const RequestPacket& request);
    // The host has read the whole reply to the last request.
    void replyRead();
    // On the bus now (false while it reboots).
    bool present();
    // Changes whenever the device leaves the bus; a handle opened before is dead.
    uint64_t attachCount() const;
    // USB identity of the mode it runs in now.
    uint16_t productId() const;
    uint8_t numConfigurations() const;
    uint16_t bcdDevice() const;

    // ---- test side ----
    SimProfile profile() const;
    void setProfile(const SimProfile& profile);
    // Runs `fn` on the file system under the device's lock.
    void withFiles(const std::function<void(VirtualFileSystem&)>& fn);
    bool attachHostFolder(const std::string& folder, std::string* error = nullptr);
    // The device path of the last file the host sent whole (empty before the first).
    std::string lastReceivedFile() const;

    std::vector<LoggedRequest> requests() const;
    // The latest logged request of `command`, without copying the rest of the log.
    std::optional<LoggedRequest> lastRequest(uint8_t command) const;
    void clearRequests();
    // Keeps only the last `entries` requests (a long-running simulator); 0: all.
    void setLogLimit(size_t entries);
    // Told about every request once it is answered, on the thread that sent it, without
    // the device's lock held.
    void setRequestObserver(std::function<void(const LoggedRequest&)> observer);
    // Commands only, in order.
    std::vector<uint8_t> commandLog() const;

    void injectFault(uint8_t command, CommandFault fault, int count = 1);
    void clearFaults();
    // From now on the device refuses to take, give, delete or list this path (either
    // separator), as a device refuses a file it cannot write or read.
    void refusePath(const std::string& devicePath);
    void clearRefusals();
    // From now on the listing gives this path `size` bytes, whatever the file holds, as a
    // device whose file changed after it was listed, or whose folder entry is damaged.
    void claimListedSize(const std::string& devicePath, uint64_t size);
    // The next `count` task starts (0x1A) whose command begins with `commandPrefix` are
    // refused, as firmware refuses a task it lacks.
    void refuseTask(const std::string& commandPrefix, int count = 1);

    void setPartition(const std::string& name, std::vector<uint8_t> bytes);
    std::map<std::string, std::vector<uint8_t>> partitions() const;
    void setWriteFaults(WriteFaults faults);
    // Partitions a write was interrupted in.
    std::set<std::string> tornPartitions() const;
    // A partition left half-written by an earlier life of the device.
    void markTorn(const std::string& name);
    // What the next power-up starts: "updater" (the boot target is still the updater,
    // from which an update can go on), "firmware", or "nothing" when it would boot a
    // firmware whose partitions are half-written (the device is then lost).
    std::optional<std::vector<uint8_t>> partition(const std::string& name) const;
    std::optional<std::vector<uint8_t>> staged(const std::string& name) const;
    std::string bootOutcome() const;
    // Puts an upload in place as if it had been sent with 0x09/0x0A.
    void stage(const std::string& name, std::vector<uint8_t> bytes);
    std::vector<uint8_t> lastRawData() const;
    void setMapMetaData(const std::string& devicePath, const KXMapMetaData& meta);

    // The modes it booted into, "firmware" or "updater", one per start and return.
    std::vector<std::string> bootHistory() const;
    // Leaves the bus now, as a pulled cable does; back after `awayMs` (never when < 0).
    void unplug(int awayMs = -1);
    // Back on the bus at once (also ends a reboot early).
    void plugIn();

    // Where the payload of a request whose header just arrived goes as it comes: a file
    // send after its record streams straight into a host-kept file, so a file of any
    // size is never held whole. Null when the payload is to come with the request.
    std::function<void(const uint8_t*, size_t)> payloadSink(uint8_t command, uint64_t size);

private:
    struct PendingRecord {
        uint8_t command = 0;  // the record command that the data command must follow
        std::string path;     // normal device path or record name
        uint32_t date = 0;
        uint64_t size = 0;
    };

    Response answer(const RequestPacket& request, LoggedRequest& log);
    Response dispatch(const RequestPacket& request, LoggedRequest& log);
    Response accept(std::vector<uint8_t> payload = {}) const;
    Response refuse() const;
    void startWork();
    void leave(int awayMs, bool asUpdater);
    void refreshPresence();
    void boot(bool asUpdater);
    Response manifest(const std::vector<uint8_t>& payload);
    // Writes a partition as a flash or stream write does, faults included.
    Response writePartition(const std::string& name, const std::vector<uint8_t>& bytes);
    std::string bootOutcomeLocked() const;
    int awayAfterRebootMs() const;

    mutable std::mutex mutex_;
    SimProfile profile_;
    VirtualFileSystem files_;
    std::vector<LoggedRequest> log_;
    size_t logLimit_ = 0;
    std::function<void(const LoggedRequest&)> observer_;
    std::map<uint8_t, std::deque<CommandFault>> faults_;
    std::set<std::string> refused_;  // normal device paths
    std::string lastReceived_;       // normal device path
    std::map<std::string, uint64_t> claimedSizes_;  // normal device path, listed size
    std::vector<std::pair<std::string, int>> refusedTasks_;  // command prefix, starts left
    std::optional<PendingRecord> pending_;
    std::shared_ptr<VirtualFileSystem::Writer> incoming_;  // a streamed file send's
    std::map<std::string, std::vector<uint8_t>> partitions_;
    std::map<std::string, std::vector<uint8_t>> staging_;
    WriteFaults writeFaults_;
    std::set<std::string> torn_;
    std::map<std::string, KXMapMetaData> metaData_;
    std::vector<uint8_t> lastRawData_;
    std::string lastChecked_;
    std::vector<int> statusQueue_;
    size_t statusIndex_ = 0;
    bool bootUpdater_ = false;       // what the next reboot starts
    bool leaveAfterRead_ = false;    // set by a reply that ends with leaving the bus
    bool updaterAfterLeave_ = false;
    bool present_ = true;
    bool returns_ = true;            // false: unplugged for good
    Clock::time_point backAt_;
    bool returnAsUpdater_ = false;
    std::optional<Clock::time_point> leaveAt_;  // a leave after the manifest, delayed
    bool fakeUpdaterOnBoot_ = false;
    uint64_t attachCount_ = 1;
    std::vector<std::string> bootHistory_;
};

} // namespace sim
