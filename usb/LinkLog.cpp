/*
 * Holds one process-wide writer under a mutex. LinkLog copies the writer out and calls it
 * unlocked, so a writer that logs again does not deadlock.
 */
#include "usb/LinkLog.h"

#include <mutex>

namespace usb {

namespace {
std::mutex logMutex;
LinkLogWriter logWriter;
} // namespace

void SetLinkLog(LinkLogWriter writer) {
    std::lock_guard<std::mutex> lock(logMutex);
    logWriter = std::move(writer);
}

void LinkLog(const std::string& line) {
    LinkLogWriter w;
    {
        std::lock_guard<std::mutex> lock(logMutex);
        w = logWriter;
    }
    if (w)
        w(line);
}

} // namespace usb
