/*
 * Test doubles for the Updates page's workers. MemorySettings keeps settings as text in a map and
 * appends each write, delete and flush to calls, so a test can check both the stored values and
 * the order of those steps. RecordingWorkerEvents hands every posted event to the EventRecorder
 * base. ScriptedChannel counts each check and update, then runs the test's function if one is set,
 * or else gives the answer that passes work to the next channel or reports the channel unused.
 */
#pragma once
// Stand-ins around the Updates page's workers: settings in memory, a recorder of the
// events they post, and channels whose answers the test scripts.
#include "kestrix_manager/update/FirmwareChannel.h"
#include "kestrix_manager/update/UpdateWorkerEvents.h"
#include "tests/kestrix_manager/update/EventRecorder.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

class MemorySettings : public update::UpdateSettings {
public:
    bool readBool(const std::string& key, bool d) override {
        auto it = values.find(key);
        // Only the stored text "1" reads as true; any other stored text reads as false, and a
        // missing key gives the default d.
        return it == values.end() ? d : it->second == "1";
    }
    int readInt(const std::string& key, int d) override {
        auto it = values.find(key);
        // std::stoi throws on stored text that does not start with a number, so only values from
        // writeInt or numeric test data should be read here.
        return it == values.end() ? d : std::stoi(it->second);
    }
    std::string readString(const std::string& key, const std::string& d) override {
        auto it = values.find(key);
        return it == values.end() ? d : it->second;
    }
    void writeInt(const std::string& key, int value) override {
        values[key] = std::to_string(value);
        // Only the key is recorded, not the value, so calls shows order and values shows content.
        calls.push_back("write " + key);
    }
    // As the program's settings: a group and everything below it.
    void deleteGroup(const std::string& key) override {
        // rfind(key + "/", 0) == 0 is a prefix test: deleteGroup("fw") removes "fw/last" but keeps
        // "fw" itself and "fwx/a". erase returns the next iterator, so no entry is skipped.
        for (auto it = values.begin(); it != values.end();)
            it = it->first.rfind(key + "/", 0) == 0 ? values.erase(it) : std::next(it);
        calls.push_back("delete " + key);
    }
    void flush() override { calls.push_back("flush"); }

    std::map<std::string, std::string> values;
    std::vector<std::string> calls;
};

using PostedEvent = Recorded<update::WorkerEvent, int>;

class RecordingWorkerEvents : public update::WorkerEvents, public EventRecorder<update::WorkerEvent, int> {
public:
    void post(update::WorkerEvent event, const std::string& text, int value) override { record(event, text, value); }
};

// A channel that runs the test's functions and counts its calls.
class ScriptedChannel : public update::FirmwareChannel {
public:
    std::function<update::CheckAnswer(update::FirmwareCheckContext&, update::FirmwareCheckRecord&)> onCheck;
    std::function<int(update::FirmwareUpdateContext&)> onUpdate;
    int checks = 0;
    int updates = 0;

    std::string name() const override { return "scripted"; }
    update::CheckAnswer check(update::FirmwareCheckContext& c, update::FirmwareCheckRecord& r) override {
        // Counts go up before the script runs, so they include calls answered by the defaults.
        ++checks;
        return onCheck ? onCheck(c, r) : update::CheckAnswer::NextChannel;
    }
    int update(update::FirmwareUpdateContext& c) override {
        ++updates;
        return onUpdate ? onUpdate(c) : update::kChannelNotUsed;
    }
};

} // namespace kxtest
