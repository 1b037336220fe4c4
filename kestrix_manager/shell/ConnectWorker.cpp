#include "kestrix_manager/shell/ConnectWorker.h"

#include <cstdio>

namespace kxm {

void StopSignal::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_.store(true);
    }
    changed_.notify_all();
}

bool StopSignal::WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return stopped_.load(); });
}

ConnectGate::Decision ConnectGate::Request(bool userRequest) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        if (userRequest) {
            pending_ = true;
            return Decision::Pending;
        }
        return Decision::Dropped;
    }
    running_ = true;
    return Decision::Start;
}

bool ConnectGate::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool pending = pending_;
    running_ = false;
    pending_ = false;
    return pending;
}

bool ConnectGate::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

ConnectWorker::ConnectWorker(ConnectDevice& device, ConnectReport& report, ConnectGate& gate,
                             StopSignal& stop)
    : device_(device), report_(report), gate_(gate), stop_(stop) {}

bool ConnectWorker::SearchAndWait(const ConnectRequest& request, bool quiet) {
    if (!device_.isConnected())
        device_.connect();
    if (!device_.isConnected() && request.waitMs >= 1) {
        report_.log(WaitingLogLine(request.waitMs));
        if (!quiet)
            report_.progress(kConnectWaiting, -1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.waitMs);
        while (!stop_.IsStopped()) {
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            if (stop_.WaitFor(std::chrono::seconds(1)))
                break;
            device_.connect();
            if (device_.isConnected())
                break;
        }
    }
    return device_.isConnected();
}

void ConnectWorker::Run(const ConnectRequest& request) {
    std::lock_guard<std::mutex> run(runMutex_);
    // An automatic request finds nothing to do while a device is connected (the busy
    // state the window began for the run ends).
    if (!request.userRequest && device_.isConnected()) {
        report_.endBusy();
        Finish();
        return;
    }

    const bool quiet = device_.updateInProgress();
    // The pages show a device connected before this run (a user's reconnect, the one
    // after a failed firmware update); if the run closes it, they must learn it is gone.
    const bool shownConnected = device_.isConnected();
    bool connected = false;
    bool prompt = false;
    if (!quiet) {
        report_.beginBusy(kConnectLooking, 1);
        report_.showCancel(0);
    }

    if (SearchAndWait(request, quiet)) {
        connected = true;
        report_.connectionState(1);
    } else if (!quiet) {
        report_.progress(kConnectNotFound, 100);
        if (!firstSearch_.load())
            stop_.WaitFor(std::chrono::seconds(1));
        prompt = !request.promptSuppressed;
    }
    firstSearch_.store(false);

    if (!quiet) {
        if (connected) {
            report_.progress(kConnectLoading, -1);
            connected = device_.getInfo();
            if (connected) {
                report_.progress(kConnectConnected, 100);
                stop_.WaitFor(std::chrono::milliseconds(100));
            } else {
                report_.progress(kConnectFailed, 100);
                device_.disconnect();
                report_.connectionState(-1);
                if (shownConnected)
                    report_.deviceStateChanged(0);
                stop_.WaitFor(std::chrono::seconds(1));
                if (helpRule_ && helpRule_())
                    report_.connectHelp();
            }
        }
    }
    // Quiet too: the window may have begun the run's busy state before the update began.
    report_.endBusy();

    if (prompt)
        report_.deviceNotFound();
    if (connected && !quiet)
        report_.deviceStateChanged(1);
    Finish();
}

void ConnectWorker::Finish() {
    // A user request that came meanwhile runs next, as a user request without a wait.
    if (gate_.Finish())
        report_.connectRequest(-1);
}

bool ConnectHelpApplies(const std::string& osName, const std::string& osVersion) {
    const std::string system = osName + " " + osVersion;
    return system == "Windows 8.1" || system == "Windows 10";
}

std::string WaitingLogLine(int waitMs) {
    char line[96];
    std::snprintf(line, sizeof line, "Waiting up to %d seconds for the Kestrix to restart", waitMs / 1000);
    return line;
}

} // namespace kxm
