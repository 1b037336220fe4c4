/*
 * Runs one device task. run takes the connection's task link, and runOn sends the start command
 * and reads chunks through TaskChunkReader until the finish mark or another end. Each chunk is
 * split into lines, and each line goes to its callback; the answers to Info and List lines are
 * written back to the device. The end reason and code are kept for the caller.
 */
#include "kestrix_manager/device/KXRunTask.h"

#include "kestrix_manager/device/KXConnection.h"

namespace {

// Atomic and shared by all tasks, so one thread may change the default while another makes a task;
// each task reads it once, when constructed.
std::atomic<long long> defaultIdleMs{std::chrono::milliseconds(std::chrono::minutes(10)).count()};

// Size of the one read that drains what a refused task may have left.
constexpr int kDrainSize = 20;

} // namespace

KXRunTask::KXRunTask(KXConnection* c) : connection(c), idleLimit_(defaultIdleLimit()) {}

std::string KXRunTask::onInfo(const std::string&) {
    return kTaskAnswerOk;
}

bool KXRunTask::onOutput(const std::string&) {
    return true;
}

bool KXRunTask::onBusy(const std::string&) {
    return true;
}

std::string KXRunTask::onList(const std::string&) {
    return kTaskAnswerOk;
}

void KXRunTask::setDefaultIdleLimit(std::chrono::milliseconds limit) {
    defaultIdleMs = limit.count();
}

std::chrono::milliseconds KXRunTask::defaultIdleLimit() {
    return std::chrono::milliseconds(defaultIdleMs.load());
}

bool KXRunTask::run(const std::string& command) {
    if (!connection) {
        lastEnd_ = TaskReadEnd::ReadError;
        lastCode_ = 0;
        return false;
    }
    auto link = connection->taskLink();
    return runOn(*link, command);
}

bool KXRunTask::runOn(KXTaskLink& link, const std::string& command) {
    // Reset first so that every early return reports ReadError with code 0, except the cancelled
    // case below.
    lastEnd_ = TaskReadEnd::ReadError;
    lastCode_ = 0;
    if (connection && connection->taskCancelFlag().load()) {
        lastEnd_ = TaskReadEnd::Cancelled;
        return false;
    }
    if (!link.tasksSupported() || !link.connected())
        return false;
    if (!link.startTask(command)) {
        uint8_t drain[kDrainSize];
        // One read of up to 20 bytes takes what the refused start may have left on the link.
        link.read(drain, kDrainSize);
        return false;
    }

    TaskChunkReader reader;
    TaskReadLimits limits;
    limits.cancel = cancel_;
    limits.idleLimit = idleLimit_;
    // The connection's own flag ends it too: an Eject or the program's end.
    limits.connectionCancel = connection ? &connection->taskCancelFlag() : nullptr;
    for (;;) {
        lastEnd_ = reader.readChunk(link, limits);
        switch (lastEnd_) {
        case TaskReadEnd::Finish:
            return true;
        case TaskReadEnd::Chunk:
            handleChunk(link, reader.chunk());
            break;
        default:
            // Cancelled, Disconnected and IdleLimit copy the reader's code as well; that code is 0
            // unless a read failed.
            lastCode_ = reader.lastCode();
            return false;
        }
    }
}

bool KXRunTask::reply(KXTaskLink& link, const std::string& answer) {
    if (answer.empty())
        return false;
    // The answer's bytes go out unchanged; kTaskAnswerOk sends a single line feed.
    return link.write(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
}

void KXRunTask::handleChunk(KXTaskLink& link, const std::string& chunk) {
    // Any false answer, empty reply or failed write drops the rest of this chunk only.
    for (const std::string& raw : SplitTaskChunk(chunk)) {
        const TaskLine line = ParseTaskLine(raw);
        bool goOn = true;
        switch (line.kind) {
        case TaskLine::Kind::Info:
            goOn = reply(link, onInfo(line.text));
            break;
        case TaskLine::Kind::List:
            goOn = reply(link, onList(line.text));
            break;
        case TaskLine::Kind::Busy:
            goOn = onBusy(line.text);
            break;
        case TaskLine::Kind::Output:
            goOn = onOutput(line.text);
            break;
        }
        if (!goOn)
            return;
    }
}
