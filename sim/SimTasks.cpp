/*
 * Layers scripted device tasks over the simulated Kestrix's USB backend. SimTaskBackend wraps the
 * inner device: host writes pass through SimPacketWatch, which parses packet headers to spot a
 * 0x1A request, and once the inner device has nothing more to read, the runner starts the task the
 * device accepted and hands out its steps as read transfers. While a task runs, host writes that
 * do not look like packets become answers to the task's Ask steps. SimTaskRunner keeps scripts,
 * queued faults and task state under one mutex, while each backend keeps its own per-connection
 * state, reset on open. SimKestrixWithTasks wires the runner, the wrapping factory and the
 * simulation together.
 */
#include "sim/SimTasks.h"

#include "sim/SimDiagnosticArchive.h"
#include "sim/SimEcuBackup.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Command byte (header byte 6) of a task request, and the request code looked up when the task
// starts.
constexpr uint8_t kTaskStart = 0x1A;
// An answer that begins with this byte cancels the pending Ask and switches the task to that
// step's onCancel steps.
constexpr uint8_t kEsc = 0x1B;
// Results the backend returns for a read with nothing to deliver and for a device that has left;
// kTimeout is also what the inner device's reads are compared against.
constexpr int kTimeout = -116;
constexpr int kGone = -5;
// Sent as the task's last transfer when it finishes normally.
const char* const kFinishMark = "[RUNTASK_FINISH]";

// Leaves the step's kind at its default; only the text is set.
TaskStep Output(std::string text) {
    TaskStep s;
    s.text = std::move(text);
    return s;
}

TaskStep Step(TaskStep::Kind kind) {
    TaskStep s;
    s.kind = kind;
    return s;
}

// The action runs on the device when takeTransfer first reaches the step, before its text is
// queued, and only once.
TaskStep Action(std::string text, std::function<void(SimKestrix&)> action) {
    TaskStep s = Output(std::move(text));
    s.action = std::move(action);
    return s;
}

// Host writes that begin a packet (plain header or framed chunk) go to the device's
// command side; anything else while a task runs is an answer.
bool LooksLikePacket(const uint8_t* data, int length) {
    // A framed chunk starts with the marker; a plain header is at least 7 bytes with mode byte 1
    // or 2, so a 3-byte answer such as "y\r\n" counts as an answer.
    if (length >= 2 && data[0] == 0xC0 && data[1] == 0xBB)
        return true;
    return length >= 7 && (data[0] == 1 || data[0] == 2);
}

} // namespace

// ---- packets going out ----

void SimPacketWatch::feed(const uint8_t* data, size_t length) {
    if (length == 0)
        return;
    // Each framed chunk carries the marker; whether the packet is framed shows at its start.
    if (rest_ == 0 && got_ == 0)
        framed_ = length >= 2 && data[0] == 0xC0 && data[1] == 0xBB;
    // Every framed chunk loses its 2 marker bytes before parsing; a framed write shorter than that
    // is ignored.
    if (framed_) {
        if (length < 2)
            return;
        data += 2;
        length -= 2;
    }
    while (length > 0) {
        if (rest_ == 0) {
            // The header may arrive split over several writes, so bytes collect in head_ until it
            // is full.
            const size_t take = std::min(sizeof head_ - got_, length);
            std::memcpy(head_ + got_, data, take);
            got_ += take;
            data += take;
            length -= take;
            if (got_ == sizeof head_) {
                got_ = 0;
                // The length field counts the payload and the 4-byte trailer.
                rest_ = uint64_t(head_[1]) << 24 | uint64_t(head_[2]) << 16 | uint64_t(head_[3]) << 8 |
                        uint64_t(head_[4]);
                // The flag stays set until takeTaskStart reads it, however many packets follow.
                if (head_[6] == kTaskStart)
                    taskStart_ = true;
            }
        } else {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(rest_, length));
            rest_ -= take;
            data += take;
            length -= take;
        }
    }
}

// Reading clears the flag, so each task request starts at most one task.
bool SimPacketWatch::takeTaskStart() {
    const bool t = taskStart_;
    taskStart_ = false;
    return t;
}

// ---- runner ----

SimTaskRunner::SimTaskRunner(SimKestrix& kestrix, std::function<void()> leave)
    : kestrix_(kestrix), leave_(std::move(leave)) {}

// A queued fault applies once, to the next started task whose command begins with the prefix; an
// empty prefix matches any command.
void SimTaskRunner::injectFault(TaskFault fault, const std::string& commandPrefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.emplace_back(fault, commandPrefix);
}

// show_cur lists these in the order reflash, realtime, tcm_reflash and skips empty ones.
void SimTaskRunner::setCurrentMaps(const std::string& reflash, const std::string& realtime,
                                   const std::string& tcmReflash) {
    std::lock_guard<std::mutex> lock(mutex_);
    maps_ = {reflash, realtime, tcmReflash};
}

// Scripts are only appended; start keeps the last one matching a command, so a later setScript for
// the same command wins.
void SimTaskRunner::setScript(const std::string& command, TaskScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.emplace_back(command, std::move(script));
}

std::vector<std::string> SimTaskRunner::started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

std::vector<std::string> SimTaskRunner::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

bool SimTaskRunner::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

TaskScript SimTaskRunner::BuiltInScript(const std::string& command, SimKestrix& k,
                                        const std::vector<std::string>& maps) {
    // "diagnostic_file create" gives word "diagnostic_file" and args "create"; a command without a
    // space has empty args.
    const std::string word = command.substr(0, command.find(' '));
    const std::string args = command.size() > word.size() ? command.substr(word.size() + 1) : "";
    const SimProfile profile = k.profile();

    if (word == "show_cur") {
        static const char* const keys[] = {"reflash", "realtime", "tcm_reflash"};
        std::string out;
        for (size_t i = 0; i < 3 && i < maps.size(); ++i)
            if (!maps[i].empty())
                out += std::string(keys[i]) + "=" + maps[i] + "\n";
        return {Output(out.empty() ? "no maps\n" : out), Step(TaskStep::Kind::Finish)};
    }

    if (word == "expose_user")
        return ExposeUserScript(k);
    if (word == "import_user")
        return ImportUserScript(k);
    if (word == "diagnostic_file") {
        // The device names the archive after itself and builds it in "dump".
        const std::string archive = DiagnosticArchivePath(profile);
        // Any other argument falls through to the unknown-task reply.
        if (args == "create")
            return {Output("busy: gathering diagnostic information\n"),
                    Action("created " + archive + "\n",
                           [archive](SimKestrix& dev) {
                               // The profile and files are read when the step runs, not when the
                               // script is built, so the archive reflects the device at that
                               // moment.
                               const SimProfile p = dev.profile();
                               dev.withFiles([&](VirtualFileSystem& fs) {
                                   fs.writeFile(archive, BuildDiagnosticArchive(p, fs), 0);
                               });
                           }),
                    Step(TaskStep::Kind::Finish)};
        if (args == "delete")
            return {Action("deleted " + archive + "\n",
                           [archive](SimKestrix& dev) {
                               dev.withFiles([&](VirtualFileSystem& fs) { fs.remove(archive); });
                           }),
                    Step(TaskStep::Kind::Finish)};
    }
    return {Output("unknown task: " + command + "\n"), Step(TaskStep::Kind::Finish)};
}

void SimTaskRunner::startLastAccepted() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto r = kestrix_.lastRequest(kTaskStart);
    // Starts only when the device's last task request got reply command 1 without the error flag
    // bit and carried a text, whose first entry is the command.
    if (r && r->replyCommand == 1 && (r->replyFlags & 1) == 0 && !r->texts.empty())
        start(r->texts[0]);
}

// Called with mutex_ held; every started command is recorded in started_, unknown ones included.
void SimTaskRunner::start(const std::string& command) {
    started_.push_back(command);
    TaskScript script;
    bool own = false;
    for (const auto& [name, s] : scripts_)
        if (name == command) {
            script = s;
            own = true;
        }
    if (!own)
        script = BuiltInScript(command, kestrix_, maps_);

    // Several matching faults may apply to one task, in the order they were queued.
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (command.compare(0, it->second.size(), it->second) != 0) {
            ++it;
            continue;
        }
        auto finish = std::find_if(script.begin(), script.end(),
                                   [](const TaskStep& s) { return s.kind == TaskStep::Kind::Finish; });
        switch (it->first) {
        // Replacing Finish with End ends the task without a separate mark transfer, so the mark
        // goes out in the same chunk as the output's last bytes; with no output before Finish, a
        // "done\n" output carrying the mark takes its place.
        case TaskFault::GluedFinish: {
            // The finish mark rides in the same transfer as the output before it.
            if (finish != script.end()) {
                auto last = std::find_if(std::make_reverse_iterator(finish), script.rend(),
                                         [](const TaskStep& s) { return s.kind == TaskStep::Kind::Output; });
                if (last != script.rend()) {
                    last->text += kFinishMark;
                    *finish = Step(TaskStep::Kind::End);
                } else {
                    *finish = Output(std::string("done\n") + kFinishMark);
                    script.insert(finish + 1, Step(TaskStep::Kind::End));
                }
            }
            break;
        }
        case TaskFault::LongLine:
            // A line longer than 64 KiB, split into several transfers by takeTransfer.
            script.insert(script.begin(), Output(std::string(64 * 1024 + 100, 'L') + "\n"));
            break;
        case TaskFault::NeverFinish:
            // The Silence step makes every later read time out while the task stays running.
            if (finish != script.end())
                *finish = Step(TaskStep::Kind::Silence);
            break;
        case TaskFault::GoneMidTask: {
            // Keeps steps up to and including the first output (none if there is no output), then
            // makes the device leave.
            auto first = std::find_if(script.begin(), script.end(),
                                      [](const TaskStep& s) { return s.kind == TaskStep::Kind::Output; });
            const auto at = first == script.end() ? script.begin() : first + 1;
            script.erase(at, script.end());
            script.push_back(Step(TaskStep::Kind::Leave));
            break;
        }
        }
        it = faults_.erase(it);
    }

    // Replaces any unfinished task; its undelivered output is dropped.
    steps_.assign(script.begin(), script.end());
    outbox_.clear();
    waiting_ = false;
    active_ = true;
}

std::optional<std::string> SimTaskRunner::nextTransfer(bool& leave) {
    leave = false;
    // leave is set only when a Leave step is reached.
    auto result = takeTransfer(leave);
    if (leave && leave_)
        leave_();  // outside the lock: it reaches the transport
    return result;
}

std::optional<std::string> SimTaskRunner::takeTransfer(bool& leave) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Turns steps into transfers until at least one is queued or the task stops.
    while (active_ && outbox_.empty()) {
        if (steps_.empty()) {
            active_ = false;  // a script without a finish just stops talking
            break;
        }
        TaskStep& step = steps_.front();
        // An Ask stays at the front while waiting; nothing is sent until answer removes it.
        if (step.kind == TaskStep::Kind::Ask && waiting_)
            return std::nullopt;
        if (step.action) {
            step.action(kestrix_);
            step.action = nullptr;
        }
        switch (step.kind) {
        case TaskStep::Kind::Output:
            // Output is split into kTransferSize pieces, one per read; an empty text queues
            // nothing and the loop goes on to the next step.
            for (size_t at = 0; at < step.text.size(); at += kTransferSize)
                outbox_.push_back(step.text.substr(at, kTransferSize));
            steps_.pop_front();
            break;
        case TaskStep::Kind::Ask:
            outbox_.push_back(step.text);
            waiting_ = true;
            break;
        case TaskStep::Kind::Finish:
            // Steps after Finish are dropped; the mark is the task's last transfer.
            outbox_.push_back(kFinishMark);
            steps_.clear();
            active_ = false;
            break;
        case TaskStep::Kind::Silence:
            // The Silence step is never removed, so every later call returns nothing.
            return std::nullopt;
        case TaskStep::Kind::End:
            steps_.clear();
            active_ = false;
            break;
        case TaskStep::Kind::Leave:
            steps_.clear();
            active_ = false;
            leave = true;
            return std::nullopt;
        }
    }
    if (outbox_.empty())
        return std::nullopt;
    std::string t = std::move(outbox_.front());
    outbox_.pop_front();
    return t;
}

void SimTaskRunner::answer(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers are recorded even when no Ask is waiting; only a waiting Ask consumes one.
    answers_.push_back(bytes);
    if (!waiting_ || steps_.empty())
        return;
    waiting_ = false;
    std::vector<TaskStep> onCancel = std::move(steps_.front().onCancel);
    steps_.pop_front();
    // Without the escape byte or without onCancel steps, the task just moves past the Ask.
    if (!bytes.empty() && static_cast<uint8_t>(bytes[0]) == kEsc && !onCancel.empty())
        steps_.assign(onCancel.begin(), onCancel.end());
}

// ---- backend ----

SimTaskBackend::SimTaskBackend(std::unique_ptr<usb::VrexUSBDevice> inner,
                               std::shared_ptr<SimTaskRunner> tasks)
    : inner_(std::move(inner)), tasks_(std::move(tasks)) {}

int SimTaskBackend::bulkWrite(const uint8_t* data, int length, int timeoutMs) {
    if (gone_)
        return kGone;
    if (tasks_->running()) {
        // While a task runs, non-packet writes never reach the inner device.
        if (length > 0 && !LooksLikePacket(data, length)) {
            tasks_->answer(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
            return length;
        }
        if (length == 0)
            return 0;  // the end of an answer of a packet-size multiple
        replyFirst_ = true;  // a command while a task runs: its reply comes first
    }
    const int written = inner_->bulkWrite(data, length, timeoutMs);
    // Only the bytes the inner device accepted are fed to the watch, so its header parse follows
    // what was really sent.
    if (written > 0)
        watch_.feed(data, static_cast<size_t>(written));
    return written;
}

int SimTaskBackend::bulkRead(uint8_t* buffer, int length, int timeoutMs) {
    if (gone_)
        return kGone;
    // Leftover bytes of the current transfer are served before anything else.
    if (transfer_.empty()) {
        if (!tasks_->running() || replyFirst_) {
            // Any result other than a time-out, data or an error alike, goes back to the host as
            // is.
            const int r = inner_->bulkRead(buffer, length, timeoutMs);
            if (r != kTimeout)
                return r;
            replyFirst_ = false;
        }
        // Nothing else waiting: a task the device has just accepted begins.
        if (watch_.takeTaskStart())
            tasks_->startLastAccepted();
        if (!tasks_->running())
            return kTimeout;
        bool leave = false;
        auto next = tasks_->nextTransfer(leave);
        if (leave) {
            gone_ = true;
            return kGone;
        }
        if (!next)
            return kTimeout;  // silent, or waiting for an answer
        transfer_ = std::move(*next);
    }
    // A transfer longer than the buffer is handed out over several reads; a negative length reads
    // nothing.
    const size_t n = std::min(transfer_.size(), static_cast<size_t>(std::max(length, 0)));
    std::memcpy(buffer, transfer_.data(), n);
    transfer_.erase(0, n);
    return static_cast<int>(n);
}

int SimTaskBackend::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                   uint16_t index, uint8_t* buffer, int length, int timeoutMs) {
    return inner_->controlTransfer(requestType, request, value, index, buffer, length, timeoutMs);
}

// Resets the per-connection state so a reopened device starts with no partial packet or pending
// transfer.
bool SimTaskBackend::open(int vendorId, int productId) {
    transfer_.clear();
    watch_ = SimPacketWatch();
    gone_ = false;
    return inner_->open(vendorId, productId);
}

bool SimTaskBackend::close(bool deviceGone) {
    // Undelivered task output is dropped; the runner's state is kept.
    transfer_.clear();
    return inner_->close(deviceGone);
}

bool SimTaskBackend::isAvailable() {
    return inner_->isAvailable();
}

uint16_t SimTaskBackend::getDeviceValue() {
    return inner_->getDeviceValue();
}

int SimTaskBackend::maxPacketSize() const {
    return inner_->maxPacketSize();
}

SimTaskFactory::SimTaskFactory(std::shared_ptr<usb::USBBackendFactory> inner,
                               std::shared_ptr<SimTaskRunner> tasks)
    : inner_(std::move(inner)), tasks_(std::move(tasks)) {}

std::unique_ptr<usb::VrexUSBDevice> SimTaskFactory::makeFirst() {
    // Both backends share one runner, so a task started through one connection continues through
    // the other.
    return std::make_unique<SimTaskBackend>(inner_->makeFirst(), tasks_);
}

std::unique_ptr<usb::VrexUSBDevice> SimTaskFactory::makeSecond() {
    return std::make_unique<SimTaskBackend>(inner_->makeSecond(), tasks_);
}

SimKestrixWithTasks::SimKestrixWithTasks(SimProfile profile, TransportOptions transport)
    : simulation_(std::move(profile), transport) {
    // The runner's leave callback unplugs the whole simulation, which is how a Leave step makes
    // the device go away.
    tasks_ = std::make_shared<SimTaskRunner>(simulation_.kestrix(), [this] { simulation_.unplug(-1); });
    factory_ = std::make_shared<SimTaskFactory>(simulation_.factory(), tasks_);
    SeedEcuBackup(simulation_.kestrix());
}

} // namespace sim
