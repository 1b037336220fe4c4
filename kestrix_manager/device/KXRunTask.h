#pragma once
// A task run on the device: KXRunTask::run starts it and hands each line of its output
// to one of four callbacks until the device reports the end. Subclasses override the
// callbacks they need; the defaults answer every question with OK.
//
// A run ends with true only at the device's finish mark. It ends with false when the
// device lacks tasks or is not connected (nothing sent), refuses the task, fails a
// read, goes away, stays silent beyond the idle limit, or when the cancel flag is set.
#include "kestrix_manager/device/KXTaskOutput.h"

#include <atomic>
#include <chrono>
#include <string>

class KXConnection;

class KXRunTask {
public:
    explicit KXRunTask(KXConnection* connection);
    virtual ~KXRunTask() = default;

    // A question ("info: ..."); the reply goes to the device: kTaskAnswerOk,
    // kTaskAnswerCancel, or empty to send nothing and skip the rest of the chunk.
    virtual std::string onInfo(const std::string& text);
    // A plain output line; false skips the rest of the chunk.
    virtual bool onOutput(const std::string& line);
    // A state line ("busy: ..."); false skips the rest of the chunk.
    virtual bool onBusy(const std::string& text);
    // A choice ("list: ..."); answered as onInfo.
    virtual std::string onList(const std::string& text);

    // Runs the task named by `command` (with its arguments) on the connection's device.
    bool run(const std::string& command);
    // The same over any link (the connection's device, or a test script).
    bool runOn(KXTaskLink& link, const std::string& command);

    // Set by a subclass when the device reports its success message.
    bool done = false;
    KXConnection* connection;

    // A flag that another thread sets to end the run (false); not owned, may be null.
    void setCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
    // How long the device may send nothing before the run ends (false).
    void setIdleLimit(std::chrono::milliseconds limit) { idleLimit_ = limit; }
    // The idle limit of tasks made from now on (10 minutes unless set). Thread-safe.
    static void setDefaultIdleLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds defaultIdleLimit();

    // How the last run ended; Finish after a successful run. Before any read (refused
    // or unsupported task) it reads ReadError with lastCode() 0.
    TaskReadEnd lastEnd() const { return lastEnd_; }
    int lastCode() const { return lastCode_; }

private:
    void handleChunk(KXTaskLink& link, const std::string& chunk);
    bool reply(KXTaskLink& link, const std::string& answer);

    const std::atomic<bool>* cancel_ = nullptr;
    std::chrono::milliseconds idleLimit_;
    TaskReadEnd lastEnd_ = TaskReadEnd::ReadError;
    int lastCode_ = 0;
};
