#include "kestrix_manager/diagnostic/DiagnosticFile.h"

#include "kestrix_manager/device/DeviceInfoText.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/device/KXRunTask.h"
#include "webapi/FirmwareRequests.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxm {

namespace {

const char* const kCreateTask = "diagnostic_file create";
const char* const kDeleteTask = "diagnostic_file delete";

void Tell(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f)
        f(text);
}

// Writes all of `length` bytes, going on after short writes and interruptions.
bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string DiagnosticArchiveName(const kx::DeviceSettings& settings) {
    return "kx_info-" + FormatDeviceIdString(settings) + ".tar.gz";
}

std::string ProposedLocalFileName(const std::string& archiveName) {
    std::string out = archiveName;
    for (char& c : out)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    return out;
}

DiagnosticFile::DiagnosticFile() : uploader_(webapi::upload_diagnostics) {}

DiagnosticFile::~DiagnosticFile() { buffer_.Clear(); }

bool DiagnosticFile::Begin(const std::string& note, bool saveCopy) {
    bool idle = false;
    if (!running_.compare_exchange_strong(idle, true))
        return false;
    note_ = note;
    saveCopy_ = saveCopy;
    return true;
}

int DiagnosticFile::Run(KXConnection& connection, const DiagnosticFileEvents& events, std::string& archiveName) {
    archiveName.clear();
    if (!connection.isConnected())
        return kDiagNotConnected;
    auto endBusy = [&] {
        if (events.endBusy)
            events.endBusy();
    };
    Tell(events.beginBusy, kDiagBusyText);

    KXRunTask create(&connection);
    if (!create.run(kCreateTask)) {
        endBusy();
        return kDiagTaskFailed;
    }

    const std::string name = DiagnosticArchiveName(connection.settings());
    const std::string serial = kxm_data_collection::FormatOriginalSerial(connection);
    buffer_.Clear();
    bool retrieved = false;
    if (const auto device = connection.device())
        retrieved = device->getFileWithProgress("dump/" + name, [this](const uint8_t* data, std::size_t length) {
            buffer_.Assign(data, length);
        });
    buffer_.Protect();

    // The archive must not stay on the device, whatever came of the transfer.
    KXRunTask remove(&connection);
    if (!remove.run(kDeleteTask)) {
        endBusy();
        buffer_.Clear();
        return kDiagTaskFailed;
    }
    if (!retrieved) {
        Tell(events.log, "VREX API Diagnostic Operation: failed to retrieve diagnostic file from Kestrix");
        buffer_.Clear();
        endBusy();
        return kDiagNotRetrieved;
    }
    archiveName = name;
    if (!connection.webSessionActive()) {
        endBusy();
        return kDiagNoSession;
    }

    Tell(events.progress, kDiagUploadingText);
    bool uploaded = false;
    {
        Util::Security::SecureBufferAccess access(buffer_);
        if (access.Ok() && uploader_)
            uploaded = uploader_(serial, connection.infoString3(), buffer_.Data(), buffer_.Size(), name, note_);
    }
    if (uploaded) {
        Tell(events.log, "VREX API Diagnostic Operation: diagnostic file uploaded successfully");
        if (!saveCopy_)
            buffer_.Clear();
        endBusy();
        return kDiagUploaded;
    }
    Tell(events.log, "VREX API Diagnostic Operation: diagnostic file upload failed");
    endBusy();
    return kDiagUploadFailed;
}

bool DiagnosticFile::WriteArchive(const std::string& path) {
    Util::Security::SecureBufferAccess access(buffer_);
    if (!access.Ok())
        return false;
    // The archive is kept enciphered in memory: on disk only its owner may read it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A file that was there before keeps its mode through the truncation; narrowing it
    // is as far as this goes (another user's file cannot be changed).
    ::fchmod(fd, 0600);
    bool ok = WriteAll(fd, buffer_.Data(), buffer_.Size());
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ok = ::close(fd) == 0 && ok;
    // Only a short file of ours goes; a device node or a pipe chosen by name stays.
    if (!ok && regular)
        ::unlink(path.c_str());
    return ok;
}

void DiagnosticFile::Finish() {
    buffer_.Clear();
    saveCopy_ = false;
    running_.store(false);
}

} // namespace kxm
