/*
 * Simulates the device on the far side of the transport. handle takes each request, answer applies
 * presence, framing rules and injected faults, and dispatch carries out the command against the
 * virtual files, partitions, staging area and status queue. All state sits behind one mutex that
 * every public method takes, and the private helpers assume it is held. A record command leaves a
 * pending record that only the very next request can use for its data command. leave sets when and
 * in which mode the device returns, and refreshPresence, run on each request or presence query,
 * boots it once that time has passed.
 */
#include "sim/SimKestrix.h"

#include "maps/MapFile.h"

#include "Util/Md5.h"
#include "sim/FirmwareImages.h"
#include "sim/Handshake.h"
#include "sim/SimUpdaterPackage.h"
#include "usb/records/RecordArchive.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>

namespace sim {

namespace ar = usb::archive;

namespace {

// Set on replies to a malformed payload, an unknown command or an ErrorReply fault; plain refusals
// leave it clear.
constexpr uint8_t kFlagError = 0x01;
// Replies whose payload or file exceeds 0x80000 bytes (512 KiB) are marked large.
constexpr uint32_t kLargeThreshold = 0x80000;
// Without this feature bit, command 0x1A is refused.
constexpr uint8_t kFeatureTasks = 0x10;

// Digest of the first `length` bytes (all of them when there are fewer).
std::string Md5Text(const std::vector<uint8_t>& bytes, size_t length) {
    // An empty vector passes the address of a static zero byte rather than its own data pointer,
    // with length 0.
    static const char kNone = 0;
    std::string out;
    const char* data = bytes.empty() ? &kNone : reinterpret_cast<const char*>(bytes.data());
    Md5Hex(data, std::min(length, bytes.size()), out);
    return out;
}

// The device's name for a staged file or partition: the last component of the record.
std::string RecordName(const std::string& text) {
    const auto cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

std::vector<uint8_t> TextArchive(const std::string& text) {
    ar::ArchiveWriter out;
    out.writeText(text);
    return out.release();
}

std::vector<uint8_t> WordArchive(uint32_t value) {
    ar::ArchiveWriter out;  // the header, then 4 raw bytes
    out.writeU32(value);
    return out.release();
}

const char* Mode(bool updater) {
    return updater ? "updater" : "firmware";
}

} // namespace

// The status index starts at the ramp's last value, so status polls before any work report it:
// ramp {10, 60, 100} gives 100. An empty ramp leaves the queue empty, and polls then report 100.
SimKestrix::SimKestrix(SimProfile profile) : profile_(std::move(profile)) {
    bootUpdater_ = profile_.updaterRunning;
    bootHistory_.push_back(Mode(profile_.updaterRunning));
    statusQueue_ = profile_.statusRamp;
    statusIndex_ = statusQueue_.empty() ? 0 : statusQueue_.size() - 1;
}

// ---- transport side ----

Response SimKestrix::handle(const RequestPacket& request) {
    LoggedRequest log;
    Response response;
    std::function<void(const LoggedRequest&)> observer;
    // A slow listing or file request waits before the lock: the cable pulled, or a
    // setting changed, meanwhile must not wait for it.
    const bool fileRequest = request.command == 0x20 || request.command == 0x22 || request.command == 0x25;
    // Listings (0x26) wait listDelayMs and the three file commands wait fileDelayMs; the delay is
    // read under the lock but slept without it.
    if (request.command == 0x26 || fileRequest) {
        int delayMs = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delayMs = fileRequest ? profile_.fileDelayMs : profile_.listDelayMs;
        }
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        response = answer(request, log);
        // The observer is copied under the lock and called after release, so it may call back into
        // the device. The entry is copied rather than moved when the observer still needs it.
        observer = observer_;
        if (observer) {
            log_.push_back(log);
        } else {
            log_.push_back(std::move(log));
        }
        // A limit of 0 keeps everything; otherwise the oldest entries go, e.g. limit 100 with 101
        // entries drops the first.
        if (logLimit_ && log_.size() > logLimit_)
            log_.erase(log_.begin(), log_.begin() + static_cast<long>(log_.size() - logLimit_));
    }
    if (observer)
        observer(log);
    return response;
}

std::function<void(const uint8_t*, size_t)> SimKestrix::payloadSink(uint8_t command, uint64_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any stream not yet committed is dropped first, so only the latest one can be committed.
    incoming_.reset();
    // A sink is given only for 0x23 right after a 0x22 record on a device without old comms.
    if (command != 0x23 || !pending_ || pending_->command != 0x22 || profile_.oldComms)
        return nullptr;
    auto writer = files_.createFile(pending_->path);
    if (!writer)
        return nullptr;
    // Kept so that the streamed 0x23 can commit what this writer received.
    incoming_ = writer;
    return [writer](const uint8_t* data, size_t size) { writer->write(data, size); };
}

Response SimKestrix::answer(const RequestPacket& request, LoggedRequest& log) {
    if (!request.streamed)
        incoming_.reset();  // a streamed file nobody committed leaves nothing behind
    // Applied first, so a scheduled leave or a due return is in force before the request is
    // judged.
    refreshPresence();
    log.command = request.command;
    log.flags = request.flags;
    log.mode = request.mode;
    log.payloadSize = request.streamed ? request.payloadSize : request.payload.size();
    // Larger payloads are logged by size only.
    if (request.payload.size() <= kLoggedPayloadLimit)
        log.payload = request.payload;

    Response response;
    // Early firmware hears nothing that is not framed; its updater speaks plain.
    const bool framedOnly = profile_.oldComms && !profile_.updaterRunning;
    // Such a request gets no reply, and no fault is used up for it.
    if (framedOnly && request.mode != 1) {
        response.silent = true;
    } else {
        try {
            response = dispatch(request, log);
        } catch (const ar::archive_error&) {
            // A payload that fails to parse drops any pending record and gets an error-flagged
            // refusal.
            log.malformed = true;
            pending_.reset();
            response = refuse();
            response.flags = kFlagError;
        }
        // Faults are queued per command and used one per request, after dispatch, so the command's
        // own effects (a pending record, a written file) stay while the reply changes.
        // ReplyCommand, ErrorReply and Silent faults also cancel a leave the command asked for.
        auto fault = faults_.find(request.command);
        if (fault != faults_.end() && !fault->second.empty()) {
            const CommandFault f = fault->second.front();
            fault->second.pop_front();
            switch (f.kind) {
            case CommandFault::Kind::ReplyCommand:
                response.command = f.value;
                response.payload.clear();
                response.file.reset();
                response.leaveAfter = false;
                break;
            case CommandFault::Kind::ErrorReply:
                response.flags |= kFlagError;
                response.payload.clear();
                response.file.reset();
                response.leaveAfter = false;
                break;
            case CommandFault::Kind::Silent:
                response.silent = true;
                response.leaveAfter = false;
                break;
            case CommandFault::Kind::Leave:
                response.leaveAfter = true;
                break;
            case CommandFault::Kind::Garbage:
                response.payload = f.payload;
                response.file.reset();
                break;
            }
        }
    }
    // Framed-only devices answer in mode 1, all others in mode 2.
    response.mode = framedOnly ? 1 : 2;
    response.large = (response.file ? response.file->size() : response.payload.size()) > kLargeThreshold;
    // A silent reply never triggers a leave and leaves the reply fields of the log unset.
    if (response.silent) {
        response.leaveAfter = false;
    } else {
        log.replyCommand = response.command;
        log.replyFlags = response.flags;
    }
    // The leave waits for replyRead, so the host gets the reply before the device goes away.
    leaveAfterRead_ = response.leaveAfter;
    return response;
}

void SimKestrix::replyRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!leaveAfterRead_)
        return;
    leaveAfterRead_ = false;
    leave(awayAfterRebootMs(), updaterAfterLeave_);
}

// -1 means the device does not come back until plugIn.
int SimKestrix::awayAfterRebootMs() const {
    return profile_.staysAway ? -1 : profile_.rebootDelayMs;
}

bool SimKestrix::present() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshPresence();
    return present_;
}

uint64_t SimKestrix::attachCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attachCount_;
}

uint16_t SimKestrix::productId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profile_.currentProductId();
}

uint8_t SimKestrix::numConfigurations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profile_.numConfigurations;
}

uint16_t SimKestrix::bcdDevice() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profile_.bcdDevice;
}

// Caller holds the lock. Every leave bumps attachCount_, which lets a watcher see a leave even
// when the device is back before it looks. A negative awayMs stops the return; otherwise the
// device comes back at backAt_ in the given mode.
void SimKestrix::leave(int awayMs, bool asUpdater) {
    leaveAt_.reset();
    present_ = false;
    ++attachCount_;
    pending_.reset();
    returns_ = awayMs >= 0;
    backAt_ = Clock::now() + std::chrono::milliseconds(std::max(awayMs, 0));
    returnAsUpdater_ = asUpdater;
}

void SimKestrix::refreshPresence() {
    // A detach scheduled by a manifest takes effect here once its time has come.
    if (present_ && leaveAt_ && Clock::now() >= *leaveAt_) {
        leaveAt_.reset();
        leave(awayAfterRebootMs(), updaterAfterLeave_);
    }
    if (present_ || !returns_ || Clock::now() < backAt_)
        return;
    boot(returnAsUpdater_);
}

void SimKestrix::boot(bool asUpdater) {
    // Clearing returns_ below stops refreshPresence from retrying on every call; plugIn can try
    // again.
    if (!asUpdater && !torn_.empty()) {
        // A half-written firmware does not start: the device stays dark.
        returns_ = false;
        bootHistory_.push_back("nothing");
        return;
    }
    present_ = true;
    profile_.updaterRunning = asUpdater;
    bootUpdater_ = asUpdater;
    // The firmware reports the version of the application image it was given.
    if (!asUpdater) {
        const auto app = partitions_.find("kx-app.img");
        // An application image whose version text comes back empty leaves the reported version
        // unchanged.
        const std::string written = app == partitions_.end() ? std::string() : FirmwareImageVersion(app->second);
        if (!written.empty())
            profile_.firmwareVersion = "v" + written;
    }
    // The flag set by a FakeUpdater manifest applies to one firmware boot only, and its version
    // overrides the written image's.
    if (fakeUpdaterOnBoot_ && !asUpdater)
        profile_.firmwareVersion = "v1.4.0.0-10851";
    fakeUpdaterOnBoot_ = false;
    // After boot the queue holds one value, the ramp's last or 100, so status polls report that
    // value until new work restarts the ramp.
    statusQueue_ = {profile_.statusRamp.empty() ? 100 : profile_.statusRamp.back()};
    statusIndex_ = 0;
    bootHistory_.push_back(Mode(asUpdater));
}

// ---- commands ----

Response SimKestrix::accept(std::vector<uint8_t> payload) const {
    Response r;
    r.payload = std::move(payload);
    return r;
}

// A refusal is reply command 2.
Response SimKestrix::refuse() const {
    Response r;
    r.command = 2;
    return r;
}

// Restarts the ramp from its first value; an empty ramp becomes a single 100.
void SimKestrix::startWork() {
    statusQueue_ = profile_.statusRamp.empty() ? std::vector<int>{100} : profile_.statusRamp;
    statusIndex_ = 0;
}

Response SimKestrix::dispatch(const RequestPacket& request, LoggedRequest& log) {
    const std::vector<uint8_t>& payload = request.payload;
    const uint8_t cmd = request.command;

    // Data commands must follow their record command.
    static const std::map<uint8_t, uint8_t> recordOf = {
        {0x08, 0x07}, {0x0A, 0x09}, {0x0C, 0x0B}, {0x21, 0x20}, {0x23, 0x22}, {0x2D, 0x2C}};
    // Every request uses up the pending record, so a data command gets it only when the record
    // came right before: 0x22 then 0x23 writes, but 0x22, 0x19, 0x23 refuses the 0x23. The data
    // command cases below therefore always see record set.
    std::optional<PendingRecord> record;
    if (recordOf.count(cmd)) {
        record = pending_;
        pending_.reset();
        if (!record || record->command != recordOf.at(cmd))
            return refuse();
    } else {
        pending_.reset();
    }

    auto readFileInfo = [&](ar::ArchiveReader& in) {
        update::FileInfo f;
        load(in, f);
        log.texts.push_back(f.Name);
        log.recordSize = f.Size;
        log.recordDate = f.Date;
        return f;
    };
    auto readFileInfo2 = [&](ar::ArchiveReader& in) {
        update::FileInfo2 f;
        load(in, f);
        // The path as it travelled, "/"-separated.
        std::string path = f.Path.generic_string();
        log.texts.push_back(path);
        log.recordSize = f.Size;
        log.recordDate = f.Date;
        return std::make_pair(f, path);
    };
    auto readText = [&](ar::ArchiveReader& in) {
        std::string t = in.readText();
        log.texts.push_back(t);
        return t;
    };
    auto reader = [&]() { return ar::ArchiveReader(payload); };
    // Throwing here lands in answer's archive_error handler: the request is logged as malformed
    // and gets an error-flagged refusal.
    auto expectEmpty = [&]() {
        if (!payload.empty())
            throw ar::archive_error(ar::ARCHIVE_INVALID_FIELD, "payload where none belongs");
    };

    switch (cmd) {
    case 0x03:  // settings
        expectEmpty();
        if (!profile_.settingsAvailable)
            return refuse();
        return accept(WriteSettingsArchive(profile_.settings));
    case 0x04:  // version
        expectEmpty();
        if (profile_.oldFirmware)
            return refuse();
        return accept(TextArchive(profile_.currentVersion()));
    case 0x05: {  // the host asks the device to drop its connection
        expectEmpty();
        Response r = accept();
        r.leaveAfter = true;
        // The device comes back in the mode it is running in.
        updaterAfterLeave_ = profile_.updaterRunning;
        return r;
    }
    case 0x06:  // raw data: the updater's manifest during an update
        return manifest(payload);
    case 0x07:
    case 0x09:
    case 0x2C: {
        // Records keep only the name's last component, which the data commands and 0x16 use as the
        // staging or partition key.
        auto in = reader();
        update::FileInfo f = readFileInfo(in);
        pending_ = PendingRecord{cmd, RecordName(f.Name), f.Date, f.Size};
        return accept();
    }
    case 0x08:
    case 0x0A:
        // Staged bytes replace any earlier ones under that name.
        staging_[record->path] = payload;
        return accept();
    case 0x2D: {
        // failStreams refuses this partition's stream that many times, counting down, before a
        // write goes through.
        auto refused = writeFaults_.failStreams.find(record->path);
        if (refused != writeFaults_.failStreams.end() && refused->second > 0) {
            --refused->second;
            return refuse();
        }
        return writePartition(record->path, payload);
    }
    case 0x0B: {
        auto in = reader();
        update::FileInfo f = readFileInfo(in);
        const auto size = files_.fileSize(f.Name);
        if (!size)
            return refuse();
        // The host's size is replaced by the stored size, in both the record and the reply.
        f.Size = *size;
        pending_ = PendingRecord{cmd, *VirtualFileSystem::Normalise(f.Name), f.Date, f.Size};
        return accept(ar::WriteArchive(f));
    }
    case 0x0C:
    case 0x21: {
        auto in = reader();
        readText(in);  // the host's idea of where the file goes; the record decides
        auto file = files_.openFile(record->path);
        if (!file)
            return refuse();
        Response r = accept();
        r.file = std::move(file);
        return r;
    }
    case 0x0F:
    case 0x12: {
        auto in = reader();
        update::FileInfo f = readFileInfo(in);
        // 0x0F is accepted once its record is read; only 0x12 looks at the file.
        if (cmd == 0x0F)
            return accept();
        const auto normal = VirtualFileSystem::Normalise(f.Name);
        if (!normal || !files_.fileSize(*normal))
            return refuse();
        KXMapMetaData meta;
        // Meta data from setMapMetaData wins over the map's own header; a file that does not load
        // as a map gets default meta data with just its name.
        const auto known = metaData_.find(*normal);
        if (known != metaData_.end()) {
            meta = known->second;
        } else if (const auto bytes = files_.readFile(*normal)) {
            // Like the device, the header of a map it holds comes from the map itself.
            Maps::MapFile map;
            if (map.LoadBytes(bytes->data(), bytes->size(), true))
                meta.header = map.Header();
        }
        meta.name = RecordName(*normal);
        return accept(ar::WriteArchive(meta));
    }
    case 0x10: {
        auto in = reader();
        readFileInfo(in);
        readFileInfo(in);
        return accept();
    }
    case 0x13: {
        KXMapMetaData meta;
        ar::ReadArchive(payload, meta);
        log.texts.push_back(meta.name);
        return accept();
    }
    case 0x16:
    case 0x1B:
    case 0x1C: {
        auto in = reader();
        const std::string first = readText(in);
        const std::string second = readText(in);
        if (cmd == 0x16) {
            const auto it = staging_.find(first);
            if (it == staging_.end())
                return refuse();
            // A digest that does not match the staged bytes shows as a failed status.
            const bool digestDiffers = !second.empty() && second != Md5Text(it->second, it->second.size());
            // A wrong digest still writes the partition, and only the status afterwards shows -1,
            // which also replaces any statusAfterWrite value. An empty digest skips the check.
            Response r = writePartition(first, it->second);
            if (digestDiffers)
                statusQueue_ = {-1};
            return r;
        }
        // 0x1B and 0x1C only restart the status ramp.
        startWork();
        return accept();
    }
    case 0x17:
        expectEmpty();
        // The next reboot (0x18) then comes back as firmware.
        bootUpdater_ = false;
        return accept();
    case 0x18: {
        expectEmpty();
        Response r = accept();
        // ignoredReboots accepts that many reboots without leaving.
        if (writeFaults_.ignoredReboots > 0) {
            --writeFaults_.ignoredReboots;
            return r;
        }
        r.leaveAfter = true;
        updaterAfterLeave_ = bootUpdater_;
        return r;
    }
    case 0x19: {
        expectEmpty();
        int status = 100;
        if (!statusQueue_.empty()) {
            // The index runs past the end and is clamped: ramp {10, 60, 100} gives 10, 60, 100,
            // 100 and so on. The reply is plain decimal text, not an archive.
            status = statusQueue_[std::min(statusIndex_, statusQueue_.size() - 1)];
            ++statusIndex_;
        }
        const std::string text = std::to_string(status);
        return accept(std::vector<uint8_t>(text.begin(), text.end()));
    }
    case 0x1A: {
        auto in = reader();
        const std::string command = readText(in);
        // Without the task feature every 0x1A is refused, and no refusal count is used up.
        if ((profile_.currentFeatures() & kFeatureTasks) == 0)
            return refuse();
        // The first entry whose prefix starts the command refuses it and loses one use; it is
        // removed at zero.
        for (auto it = refusedTasks_.begin(); it != refusedTasks_.end(); ++it)
            if (command.compare(0, it->first.size(), it->first) == 0) {
                if (--it->second <= 0)
                    refusedTasks_.erase(it);
                return refuse();
            }
        return accept();
    }
    case 0x1E:
    case 0x29:
    case 0x2F:
        expectEmpty();
        return accept();
    case 0x1F:
        expectEmpty();
        return accept(WordArchive(profile_.currentFeatures()));
    case 0x2E:
        expectEmpty();
        return accept(WordArchive(profile_.value2E));
    case 0x20: {
        auto in = reader();
        auto [f, path] = readFileInfo2(in);
        const auto normal = VirtualFileSystem::Normalise(path);
        // Missing, unnormalisable and refused paths are refused; the record holds the normalised
        // path for 0x21.
        if (!normal || !files_.fileSize(*normal) || refused_.count(*normal))
            return refuse();
        f.Size = *files_.fileSize(*normal);
        pending_ = PendingRecord{cmd, *normal, f.Date, f.Size};
        return accept(ar::WriteArchive(f));
    }
    case 0x22: {
        auto in = reader();
        auto [f, path] = readFileInfo2(in);
        const auto normal = VirtualFileSystem::Normalise(path);
        // Refused: the root (empty path), a directory record, a path that is a directory, and a
        // refused path.
        if (!normal || normal->empty() || f.Directory || files_.isDirectory(*normal) || refused_.count(*normal))
            return refuse();
        pending_ = PendingRecord{cmd, *normal, f.Date, f.Size};
        return accept();
    }
    case 0x23: {
        if (request.streamed) {
            // The writer is moved out, so it is committed at most once; a streamed 0x23 with no
            // sink from payloadSink is refused.
            const auto incoming = std::move(incoming_);
            if (!incoming || !files_.commitFile(record->path, *incoming, record->date))
                return refuse();
            // lastReceived_ is the file that import_user takes from "dump/".
            lastReceived_ = record->path;
            return accept();
        }
        if (!files_.writeFile(record->path, payload, record->date))
            return refuse();
        lastReceived_ = record->path;
        return accept();
    }
    case 0x24: {
        auto in = reader();
        readFileInfo2(in);
        readFileInfo2(in);
        return accept();
    }
    case 0x25: {
        auto in = reader();
        const std::string path = readFileInfo2(in).second;
        const auto normal = VirtualFileSystem::Normalise(path);
        // The refusal check needs a path that normalises, while removal itself gets the raw path.
        if (normal && refused_.count(*normal))
            return refuse();
        return files_.remove(path) ? accept() : refuse();
    }
    case 0x26: {
        auto in = reader();
        const std::string folder = readText(in);
        const auto normal = VirtualFileSystem::Normalise(folder);
        const auto entries = files_.list(folder);
        // The listing is refused when the folder does not list or is itself refused.
        if (!entries || (normal && refused_.count(*normal)))
            return refuse();
        std::vector<update::FileInfo2> list;
        list.reserve(entries->size());
        for (const auto& e : *entries) {
            update::FileInfo2 f;
            f.Name = e.name;
            f.Path = e.path;
            const auto entryPath = VirtualFileSystem::Normalise(e.path);
            // claimListedSize changes only the size reported here; 0x20 still uses the real file
            // size.
            const auto claimed = entryPath ? claimedSizes_.find(*entryPath) : claimedSizes_.end();
            f.Size = claimed != claimedSizes_.end() ? claimed->second : e.size;
            f.Date = e.date;
            f.Directory = e.directory;
            list.push_back(std::move(f));
        }
        ar::ArchiveWriter out;
        update::saveAsDevice(out, list);
        return accept(out.release());
    }
    case 0x27:
    case 0x2A: {
        auto in = reader();
        const std::string name = readText(in);
        const uint32_t size = in.readU32();
        log.number = size;
        // vanishOnCheck makes one check of that name take the device away with no reply.
        if (cmd == 0x2A && writeFaults_.vanishOnCheck.erase(name)) {
            leave(awayAfterRebootMs(), bootUpdater_);
            Response r;
            r.silent = true;
            return r;
        }
        if (cmd == 0x2A) {
            auto refused = writeFaults_.failChecks.find(name);
            // A refused check empties lastChecked_, so a following 0x2B reads an empty digest.
            if (refused != writeFaults_.failChecks.end() && refused->second > 0) {
                --refused->second;
                lastChecked_.clear();
                return refuse();
            }
        }
        // Size 0 hashes the whole partition, and a missing partition gives an empty digest. 0x27
        // returns the digest; 0x2A keeps it for 0x2B and restarts the ramp.
        const auto it = partitions_.find(name);
        const std::string digest =
            it == partitions_.end() ? std::string() : Md5Text(it->second, size ? size : it->second.size());
        if (cmd == 0x27)
            return accept(TextArchive(digest));
        lastChecked_ = digest;
        startWork();
        return accept();
    }
    case 0x2B:
        expectEmpty();
        return accept(TextArchive(lastChecked_));
    case 0x28:
        expectEmpty();
        return accept(TextArchive(profile_.currentInfoText()));
    case 0x30:
        expectEmpty();
        return accept(TextArchive(profile_.infoString1));
    case 0x31:
        expectEmpty();
        return accept(TextArchive(profile_.infoString2));
    case 0x32:
        expectEmpty();
        return accept(TextArchive(profile_.infoString3));
    case 0x33:
        expectEmpty();
        return accept(TextArchive(profile_.deviceId));
    case 0x34: {
        auto in = reader();
        const std::string challenge = readText(in);
        // The handshake is refused while the updater runs.
        if (profile_.updaterRunning)
            return refuse();
        return accept(TextArchive(
            HandshakeText(challenge, profile_.settings.originalSerial, profile_.infoString3)));
    }
    default: {
        // Unknown commands carry the error flag, unlike plain refusals.
        Response r = refuse();
        r.flags = kFlagError;
        return r;
    }
    }
}

Response SimKestrix::writePartition(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto vanish = writeFaults_.vanishAfter.find(name);
    // Applies only when the limit is below the data's size: 1000 bytes with vanishAfter 400 stores
    // 400 bytes, marks the partition torn and takes the device away silently, so a later firmware
    // boot stays dark. It applies once.
    if (vanish != writeFaults_.vanishAfter.end() && vanish->second < bytes.size()) {
        partitions_[name].assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(vanish->second));
        torn_.insert(name);
        writeFaults_.vanishAfter.erase(vanish);
        // Gone mid-write; power comes back with the same boot target.
        leave(awayAfterRebootMs(), bootUpdater_);
        Response r;
        r.silent = true;
        return r;
    }
    partitions_[name] = bytes;
    // A full write clears the torn mark.
    torn_.erase(name);
    // corrupt flips the last byte of this one write.
    if (writeFaults_.corrupt.erase(name) && !partitions_[name].empty())
        partitions_[name].back() ^= 0x5A;
    startWork();
    const auto status = writeFaults_.statusAfterWrite.find(name);
    if (status != writeFaults_.statusAfterWrite.end()) {
        // statusAfterWrite replaces the fresh ramp with one value, once.
        statusQueue_ = {status->second};
        writeFaults_.statusAfterWrite.erase(status);
    }
    return accept();
}

std::string SimKestrix::bootOutcomeLocked() const {
    // Away from the bus, the device starts what it left to start.
    if (present_ ? bootUpdater_ : returnAsUpdater_)
        return "updater";
    // An updater target wins over a torn partition; otherwise any torn partition means nothing
    // starts.
    return torn_.empty() ? "firmware" : "nothing";
}

std::string SimKestrix::bootOutcome() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootOutcomeLocked();
}

std::map<std::string, std::vector<uint8_t>> SimKestrix::partitions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return partitions_;
}

void SimKestrix::setWriteFaults(WriteFaults faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeFaults_ = std::move(faults);
}

void SimKestrix::markTorn(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    torn_.insert(name);
}

std::set<std::string> SimKestrix::tornPartitions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return torn_;
}

Response SimKestrix::manifest(const std::vector<uint8_t>& payload) {
    // The payload is kept for lastRawData whether or not the device acts on it.
    lastRawData_ = payload;
    Response r = accept();
    // Only a firmware with rawDataBootsUpdater acts on a manifest.
    if (!profile_.rawDataBootsUpdater || profile_.updaterRunning)
        return r;
    ManifestAction action = profile_.manifestAction;
    // The firmware checks a package it can read; one with a missing or changed file
    // restarts the firmware.
    const auto package = ParseSimManifest(payload);
    // A package that names what it starts (a stand-in updater) decides, unless the
    // device was set to misbehave.
    if (action == ManifestAction::BootUpdater && package && package->boot)
        action = *package->boot;
    // This test comes before the Ignore test, so an incomplete package makes even an Ignore device
    // restart its firmware.
    if (package && !PackageComplete(*package, staging_))
        action = ManifestAction::BootFirmware;
    if (action == ManifestAction::Ignore)
        return r;
    if (action == ManifestAction::BootUpdater && package && !package->updaterVersion.empty())
        profile_.updaterVersion = package->updaterVersion;
    fakeUpdaterOnBoot_ = action == ManifestAction::FakeUpdater;
    updaterAfterLeave_ = action == ManifestAction::BootUpdater;
    // With a delay, refreshPresence carries out the leave later; without one, the leave follows
    // the host reading this reply.
    if (profile_.manifestDetachDelayMs > 0)
        leaveAt_ = Clock::now() + std::chrono::milliseconds(profile_.manifestDetachDelayMs);
    else
        r.leaveAfter = true;
    return r;
}

// ---- test side ----

SimProfile SimKestrix::profile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profile_;
}

void SimKestrix::setProfile(const SimProfile& profile) {
    std::lock_guard<std::mutex> lock(mutex_);
    profile_ = profile;
    // Only the boot target follows the new profile; presence, status queue and partitions stay as
    // they are.
    bootUpdater_ = profile_.updaterRunning;
}

std::string SimKestrix::lastReceivedFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastReceived_;
}

void SimKestrix::withFiles(const std::function<void(VirtualFileSystem&)>& fn) {
    // The lock is held while fn runs, so fn must not call other methods of this device.
    std::lock_guard<std::mutex> lock(mutex_);
    fn(files_);
}

bool SimKestrix::attachHostFolder(const std::string& folder, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_.attachHostFolder(folder, error);
}

std::vector<LoggedRequest> SimKestrix::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::optional<LoggedRequest> SimKestrix::lastRequest(uint8_t command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches newest first.
    for (auto r = log_.rbegin(); r != log_.rend(); ++r)
        if (r->command == command)
            return *r;
    return std::nullopt;
}

void SimKestrix::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

std::vector<uint8_t> SimKestrix::commandLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    out.reserve(log_.size());
    for (const auto& r : log_)
        out.push_back(r.command);
    return out;
}

void SimKestrix::setLogLimit(size_t entries) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 means no limit; the trim happens at the next request.
    logLimit_ = entries;
}

void SimKestrix::setRequestObserver(std::function<void(const LoggedRequest&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

void SimKestrix::injectFault(uint8_t command, CommandFault fault, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each copy answers one request.
    for (int i = 0; i < count; ++i)
        faults_[command].push_back(fault);
}

void SimKestrix::refusePath(const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Paths that do not normalise are ignored.
    if (const auto normal = VirtualFileSystem::Normalise(devicePath))
        refused_.insert(*normal);
}

void SimKestrix::claimListedSize(const std::string& devicePath, uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto normal = VirtualFileSystem::Normalise(devicePath))
        claimedSizes_[*normal] = size;
}

// Claimed sizes, command faults and write faults stay.
void SimKestrix::clearRefusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_.clear();
    refusedTasks_.clear();
}

void SimKestrix::refuseTask(const std::string& commandPrefix, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of 0 or less adds nothing.
    if (count > 0)
        refusedTasks_.emplace_back(commandPrefix, count);
}

void SimKestrix::clearFaults() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

void SimKestrix::setPartition(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike a write through the transport, this keeps any torn mark.
    partitions_[name] = std::move(bytes);
}

std::optional<std::vector<uint8_t>> SimKestrix::partition(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = partitions_.find(name);
    if (it == partitions_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::vector<uint8_t>> SimKestrix::staged(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = staging_.find(name);
    if (it == staging_.end())
        return std::nullopt;
    return it->second;
}

void SimKestrix::stage(const std::string& name, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    staging_[name] = std::move(bytes);
}

std::vector<uint8_t> SimKestrix::lastRawData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRawData_;
}

void SimKestrix::setMapMetaData(const std::string& devicePath, const KXMapMetaData& meta) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto normal = VirtualFileSystem::Normalise(devicePath);
    if (normal)
        metaData_[*normal] = meta;
}

std::vector<std::string> SimKestrix::bootHistory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bootHistory_;
}

void SimKestrix::unplug(int awayMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The device comes back in the mode it was running; a negative awayMs keeps it away until
    // plugIn.
    if (present_)
        leave(awayMs, profile_.updaterRunning);
}

void SimKestrix::plugIn() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_) {
        // Returns now: refreshPresence boots at once or, with a torn partition and a firmware
        // target, records "nothing" and stays away.
        returns_ = true;
        backAt_ = Clock::now();
        refreshPresence();
    }
}

} // namespace sim
