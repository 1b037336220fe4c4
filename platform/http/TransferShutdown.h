#pragma once
// Shut-down reaches every HTTP transfer of the process: while an AbortAllTransfers
// lives, each running transfer ends at its next progress step (within about a second)
// as aborted, and each one started meanwhile fails before it connects, whatever abort
// flag it was given or not given. The main window holds one while it waits for its
// workers, so neither a trickling server nor a slow web API keeps the program from
// ending.
namespace platform {
namespace http {

class AbortAllTransfers {
public:
    AbortAllTransfers();
    ~AbortAllTransfers();
    AbortAllTransfers(const AbortAllTransfers&) = delete;
    AbortAllTransfers& operator=(const AbortAllTransfers&) = delete;
};

// True while an AbortAllTransfers lives.
bool AllTransfersAborted();

} // namespace http
} // namespace platform
