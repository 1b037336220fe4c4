#include "kestrix_manager/device/KXTaskOutput.h"

#include "Util/StringUtil/StringUtil.h"

#include <cstring>
#include <thread>

const char* const kTaskFinishMark = "[RUNTASK_FINISH]";
const char* const kTaskAnswerOk = "\n";
const char* const kTaskAnswerCancel = "\x1b";

namespace {

constexpr int kTimeout = -116;
constexpr size_t kQuestionTextStart = 6;  // after "info: ", "busy: ", "list: "

} // namespace

TaskLine ParseTaskLine(std::string line) {
    if (!line.empty() && line.front() == '<')
        line.erase(0, 1);
    if (!line.empty() && line.back() == '>')
        line.pop_back();

    const std::string word = line.substr(0, line.find(' '));
    TaskLine out;
    if (word == "info:")
        out.kind = TaskLine::Kind::Info;
    else if (word == "busy:")
        out.kind = TaskLine::Kind::Busy;
    else if (word == "list:")
        out.kind = TaskLine::Kind::List;

    if (out.kind == TaskLine::Kind::Output)
        out.text = std::move(line);
    else if (line.size() > kQuestionTextStart)
        out.text = line.substr(kQuestionTextStart);
    return out;
}

std::vector<std::string> SplitTaskChunk(const std::string& chunk) {
    std::vector<std::string> lines;
    StringUtil::Split(lines, chunk, '\n', true);
    return lines;
}

TaskChunkReader::TaskChunkReader() : buffer_(kCapacity + 1, '\0') {}

TaskReadEnd TaskChunkReader::readChunk(KXTaskLink& link, const TaskReadLimits& limits) {
    using Clock = std::chrono::steady_clock;
    held_ = 0;
    buffer_[0] = '\0';
    auto lastData = Clock::now();
    const size_t markLength = std::strlen(kTaskFinishMark);

    for (;;) {
        if ((limits.cancel && limits.cancel->load()) ||
            (limits.connectionCancel && limits.connectionCancel->load()))
            return TaskReadEnd::Cancelled;

        // Room for the output only; the byte after it is kept for the zero.
        const auto started = Clock::now();
        const int result = link.read(reinterpret_cast<uint8_t*>(buffer_.data()) + held_,
                                     static_cast<int>(kCapacity - held_));
        if (result < 0 && result != kTimeout) {
            lastCode_ = result;
            return TaskReadEnd::ReadError;
        }
        if (result > 0) {
            held_ += static_cast<size_t>(result) < kCapacity - held_ ? static_cast<size_t>(result)
                                                                      : kCapacity - held_;
            buffer_[held_] = '\0';
            lastData = Clock::now();
            if (held_ == markLength && std::memcmp(buffer_.data(), kTaskFinishMark, markLength) == 0)
                return TaskReadEnd::Finish;
            // A full buffer without a line end is handed on as it is: the device's
            // next bytes start a new chunk.
            if (buffer_[held_ - 1] == '\n' || held_ == kCapacity)
                return TaskReadEnd::Chunk;
            continue;
        }

        // Nothing came (a time-out or an empty transfer): a device that is gone or
        // silent for too long ends the run rather than holding the worker forever.
        if (!link.connected())
            return TaskReadEnd::Disconnected;
        if (Clock::now() - lastData >= limits.idleLimit)
            return TaskReadEnd::IdleLimit;
        // A link that answers "nothing" at once would otherwise spin.
        if (Clock::now() - started < std::chrono::milliseconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
