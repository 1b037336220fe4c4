#pragma once
// The firmware update of the Updates page, without windows: holds the connection for
// the whole run, counts down when updates start by themselves, lets the channels run
// until one gives a final result, records the installed revision and reports one
// result. Runs on the page's update worker thread.
#include "kestrix_manager/update/FirmwareChannel.h"
#include "kestrix_manager/update/UpdateWorkerEvents.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

namespace update {

struct FirmwareUpdateJob {
    KXConnection& connection;
    UpdateSettings& settings;
    WorkerEvents& events;
    ProgressSink* sink;
    std::atomic<bool>& cancel;
    std::filesystem::path storagePath;
    bool revisionUpdate;
    // The "Force firmware update" box, read on the GUI thread when the update started.
    bool forceUpdate;
    // A copy of the last check's findings, taken when the update started.
    FirmwareCheckRecord check;
    const FirmwareChannels& channels;
    // The countdown's waits; the program sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Posts the end events and UpdateFinished(result); a countdown that was cancelled posts
// EndBusy only.
void RunFirmwareUpdate(FirmwareUpdateJob& job);

// "Starting Kestrix update in 5 seconds..." ... "in 1 second...".
std::string CountdownText(int seconds);

} // namespace update
