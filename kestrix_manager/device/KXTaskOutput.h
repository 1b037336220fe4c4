#pragma once
// The host side of a device task's output, without the device: how one chunk of
// output is gathered from raw reads, and what each line of it asks for. The device
// interface is reached through KXTaskLink, so this logic is tested with a script.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a running task needs of the device. Reads and writes bypass the command
// protocol; only one task may run on a device at a time.
class KXTaskLink {
public:
    virtual ~KXTaskLink() = default;
    // The device reports the task feature (bit 0x10).
    virtual bool tasksSupported() = 0;
    virtual bool connected() = 0;
    // Sends the task-start command; true when the device accepted it.
    virtual bool startTask(const std::string& command) = 0;
    // One raw read: the bytes read (0 or more) or a negative code (-116 time-out).
    virtual int read(uint8_t* buffer, int length) = 0;
    // One raw write of all `length` bytes; true when all went out.
    virtual bool write(const uint8_t* data, size_t length) = 0;
};

// The text that ends a task's output: a whole chunk of exactly these characters.
extern const char* const kTaskFinishMark;  // "[RUNTASK_FINISH]"

// Answers to the device's questions.
extern const char* const kTaskAnswerOk;      // "\n"
extern const char* const kTaskAnswerCancel;  // the single byte 27 (ESC)

// One line of task output and what it asks for.
struct TaskLine {
    enum class Kind { Output, Info, Busy, List };
    Kind kind = Kind::Output;
    std::string text;  // the question or state text; the whole line for Output
};

// Unwraps "<" ... ">" and classifies the line by its first word ("info:", "busy:",
// "list:"; exact words only). The text of a question starts at the line's seventh
// character.
TaskLine ParseTaskLine(std::string line);

// The lines of one chunk: cut at each "\n", empty pieces kept.
std::vector<std::string> SplitTaskChunk(const std::string& chunk);

// How a chunk read ended.
enum class TaskReadEnd {
    Chunk,       // a chunk ending in "\n", or a full buffer without one
    Finish,      // the chunk was exactly the finish mark
    ReadError,   // a read failed with a code other than a time-out (device gone: -5)
    Disconnected,
    Cancelled,
    IdleLimit,   // the device sent nothing for too long
};

// Limits of one task run; either flag may be null.
struct TaskReadLimits {
    const std::atomic<bool>* cancel = nullptr;            // the task's own
    const std::atomic<bool>* connectionCancel = nullptr;  // every task of the connection
    std::chrono::milliseconds idleLimit{std::chrono::minutes(10)};
};

// Gathers one chunk of task output. The buffer holds at most kCapacity bytes of output
// and always a terminating zero after them.
class TaskChunkReader {
public:
    static constexpr size_t kCapacity = 65536;

    TaskChunkReader();

    // Reads until a chunk is complete or the run must end. Time-outs and empty reads
    // read again, until the cancel flag, a lost device or the idle limit ends the run.
    TaskReadEnd readChunk(KXTaskLink& link, const TaskReadLimits& limits);

    // The chunk last read (valid after Chunk).
    std::string chunk() const { return std::string(buffer_.data(), held_); }
    // The code of the failed read (valid after ReadError).
    int lastCode() const { return lastCode_; }

private:
    std::vector<char> buffer_;  // kCapacity + 1
    size_t held_ = 0;
    int lastCode_ = 0;
};
