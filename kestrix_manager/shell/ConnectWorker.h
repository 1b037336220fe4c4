#pragma once
// The device-connect worker without the toolkit: the rule that starts a run or keeps
// a request for later (ConnectGate) and one run of the worker (ConnectWorker::Run).
// The main window supplies the device (ConnectDevice) and turns every report
// (ConnectReport) into its posted event; tests supply fakes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace kxm {

// Texts of a run, shown in the progress window's primary line.
inline constexpr const char* kConnectLooking = "Looking for Kestrix...";
inline constexpr const char* kConnectWaiting = "Waiting for the Kestrix to restart...";
inline constexpr const char* kConnectNotFound = "Unable to find Kestrix.";
inline constexpr const char* kConnectLoading = "Loading Kestrix information...";
inline constexpr const char* kConnectConnected = "Connected!";
inline constexpr const char* kConnectFailed = "Failed to connect!";

// Set once when the owner goes; every wait of a worker ends at once on it.
class StopSignal {
public:
    void Stop();
    bool IsStopped() const { return stopped_.load(); }
    // Waits for `duration` or until stopped; true when stopped.
    bool WaitFor(std::chrono::milliseconds duration);

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The connect-running and connect-pending flags under their mutex.
class ConnectGate {
public:
    enum class Decision { Start, Pending, Dropped };

    // GUI thread. Start: no run is going, and one is marked running from here on (so
    // two requests in a row never start two runs). Otherwise a user request is kept
    // for after the running one (Pending) and any other is dropped.
    Decision Request(bool userRequest);
    // Worker, at the end of a run: clears both flags; true when a user request came
    // while it ran.
    bool Finish();
    bool IsRunning() const;

private:
    mutable std::mutex mutex_;
    bool running_ = false;
    bool pending_ = false;
};

struct ConnectRequest {
    bool userRequest = false;
    bool promptSuppressed = false;  // no "not found" prompt when no device is found
    int waitMs = 0;                 // > 0: keep re-opening once a second for this long
};

// What a run needs of the device connection.
class ConnectDevice {
public:
    virtual ~ConnectDevice() = default;
    virtual bool isConnected() = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool getInfo() = 0;
    // A firmware update runs: reconnect quietly.
    virtual bool updateInProgress() = 0;
};

// How a run reports; each call is one posted event (the int as the event carries it).
class ConnectReport {
public:
    virtual ~ConnectReport() = default;
    virtual void beginBusy(const std::string& text, int pulse) = 0;
    virtual void showCancel(int show) = 0;
    virtual void progress(const std::string& text, int value) = 0;
    virtual void connectionState(int state) = 0;  // 1 connected, -1 not
    virtual void endBusy() = 0;
    virtual void deviceNotFound() = 0;
    virtual void deviceStateChanged(int state) = 0;  // to every page, in page order
    virtual void connectRequest(int waitMs) = 0;     // to the main window
    virtual void log(const std::string& line) = 0;
    // The help box for systems on which a found device cannot be read; shown on the
    // GUI thread, not waited for.
    virtual void connectHelp() = 0;
};

class ConnectWorker {
public:
    ConnectWorker(ConnectDevice& device, ConnectReport& report, ConnectGate& gate, StopSignal& stop);

    // One run, on the worker thread; runs never overlap. The gate must have said Start.
    void Run(const ConnectRequest& request);

    // Whether a found device that cannot be read calls for the help box (by default
    // never: no system here is one that the help is about).
    void SetHelpRule(std::function<bool()> rule) { helpRule_ = std::move(rule); }

    // Until a run gets past its search, "Unable to find Kestrix." goes by without a pause.
    bool FirstSearch() const { return firstSearch_.load(); }

private:
    bool SearchAndWait(const ConnectRequest& request, bool quiet);
    void Finish();

    ConnectDevice& device_;
    ConnectReport& report_;
    ConnectGate& gate_;
    StopSignal& stop_;
    std::function<bool()> helpRule_;
    std::atomic<bool> firstSearch_{true};
    std::mutex runMutex_;  // held for a whole run
};

// Whether the help box applies: the stored system name and version, joined with one
// blank, are exactly "Windows 8.1" or "Windows 10".
bool ConnectHelpApplies(const std::string& osName, const std::string& osVersion);

// "Waiting up to %d seconds for the Kestrix to restart" with whole seconds.
std::string WaitingLogLine(int waitMs);

} // namespace kxm
