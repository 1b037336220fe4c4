#pragma once
// Tasks on the simulated Kestrix. After the device accepts a task start (command 0x1A),
// the task's output leaves outside the command protocol: lines in device transfers, a
// question ("info: ...", "list: ...") that waits for the host's answer ("\n" OK, ESC
// cancel) and branches on it, state lines ("busy: ..."), and the finish mark
// "[RUNTASK_FINISH]" as a transfer of its own.
//
// SimTaskRunner plays the scripts; SimTaskFactory puts it between the device link and a
// KestrixSimulation's backends: once a task start went out and its reply was read, the
// next reads serve the task's output (when the device accepted the task); while a task
// runs, writes that are not packets are its answers, and a command sent meanwhile gets
// its reply first.
#include "sim/KestrixSimulation.h"
#include "usb/USBBackendFactory.h"
#include "usb/VrexUSBDevice.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct TaskStep {
    enum class Kind {
        Output,   // `text` as device transfers
        Ask,      // `text` (a question chunk), then wait for the answer
        Finish,   // the finish mark; the task ends
        End,      // the task ends without a word
        Silence,  // nothing ever again
        Leave,    // the device leaves the bus
    };
    Kind kind = Kind::Output;
    std::string text;
    std::vector<TaskStep> onCancel;           // Ask: what follows an ESC answer
    std::function<void(SimKestrix&)> action;  // run when the step is reached
};
using TaskScript = std::vector<TaskStep>;

// Misbehaviours for the next task whose command starts with a given text.
enum class TaskFault {
    GluedFinish,  // the last output and the finish mark in one transfer
    LongLine,     // first a line longer than 64 KiB (no line end in its first 64 KiB)
    NeverFinish,  // the finish mark never comes
    GoneMidTask,  // the device leaves the bus after the first output
};

class SimTaskRunner {
public:
    // Largest device transfer of task output.
    static constexpr size_t kTransferSize = 2048;

    // `leave` pulls the device off the bus (a fault); `kestrix` holds the files.
    SimTaskRunner(SimKestrix& kestrix, std::function<void()> leave);

    // ---- test side ----
    void injectFault(TaskFault fault, const std::string& commandPrefix = std::string());
    // The maps "show_cur" names (an empty path is not printed).
    void setCurrentMaps(const std::string& reflash, const std::string& realtime,
                        const std::string& tcmReflash);
    // A script of one's own for a command (matched exactly); replaces the built-in.
    void setScript(const std::string& command, TaskScript script);
    std::vector<std::string> started() const;          // task commands, in order
    std::vector<std::string> answers() const;          // answers received, in order
    bool running() const;

    // ---- device side ----
    // Starts the task of the device's last task-start request, when it was accepted.
    void startLastAccepted();
    // The next transfer: bytes, or nothing now (-116); `leave` set when the device goes.
    std::optional<std::string> nextTransfer(bool& leave);
    void answer(const std::string& bytes);

    static TaskScript BuiltInScript(const std::string& command, SimKestrix& kestrix,
                                    const std::vector<std::string>& maps);

private:
    void start(const std::string& command);
    std::optional<std::string> takeTransfer(bool& leave);

    mutable std::mutex mutex_;
    SimKestrix& kestrix_;
    std::function<void()> leave_;
    std::vector<std::pair<TaskFault, std::string>> faults_;
    std::vector<std::pair<std::string, TaskScript>> scripts_;
    std::vector<std::string> maps_ = {"maps/SimReflash.ptm", "maps/SimRealtime.ptm", ""};
    std::vector<std::string> started_;
    std::vector<std::string> answers_;
    bool active_ = false;
    std::deque<TaskStep> steps_;
    bool waiting_ = false;  // a question is out
    std::deque<std::string> outbox_;
};

// Follows the host's packets through its writes (plain, or framed chunks) to see a task
// start go out.
class SimPacketWatch {
public:
    void feed(const uint8_t* data, size_t length);
    // A task-start packet went out since the last call.
    bool takeTaskStart();

private:
    uint64_t rest_ = 0;  // bytes of the current packet still to come
    uint8_t head_[7] = {};
    size_t got_ = 0;
    bool framed_ = false;
    bool taskStart_ = false;
};

// A backend of the simulated device with tasks in front of it.
class SimTaskBackend : public usb::VrexUSBDevice {
public:
    SimTaskBackend(std::unique_ptr<usb::VrexUSBDevice> inner, std::shared_ptr<SimTaskRunner> tasks);

    int bulkWrite(const uint8_t* data, int length, int timeoutMs) override;
    int bulkRead(uint8_t* buffer, int length, int timeoutMs) override;
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t* buffer, int length, int timeoutMs) override;
    bool open(int vendorId, int productId) override;
    bool close(bool deviceGone) override;
    bool isAvailable() override;
    uint16_t getDeviceValue() override;
    int maxPacketSize() const override;

private:
    std::unique_ptr<usb::VrexUSBDevice> inner_;
    std::shared_ptr<SimTaskRunner> tasks_;
    std::string transfer_;  // the rest of the task transfer being read
    bool gone_ = false;
    bool replyFirst_ = false;  // a command went out while a task ran
    SimPacketWatch watch_;
};

class SimTaskFactory : public usb::USBBackendFactory {
public:
    SimTaskFactory(std::shared_ptr<usb::USBBackendFactory> inner, std::shared_ptr<SimTaskRunner> tasks);
    std::unique_ptr<usb::VrexUSBDevice> makeFirst() override;
    std::unique_ptr<usb::VrexUSBDevice> makeSecond() override;

private:
    std::shared_ptr<usb::USBBackendFactory> inner_;
    std::shared_ptr<SimTaskRunner> tasks_;
};

// A KestrixSimulation with tasks: use factory() in place of the simulation's own.
class SimKestrixWithTasks {
public:
    explicit SimKestrixWithTasks(SimProfile profile, TransportOptions transport = {});
    KestrixSimulation& simulation() { return simulation_; }
    SimKestrix& kestrix() { return simulation_.kestrix(); }
    SimTaskRunner& tasks() { return *tasks_; }
    std::shared_ptr<usb::USBBackendFactory> factory() { return factory_; }

private:
    KestrixSimulation simulation_;
    std::shared_ptr<SimTaskRunner> tasks_;
    std::shared_ptr<usb::USBBackendFactory> factory_;
};

} // namespace sim
