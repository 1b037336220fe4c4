#include "kestrix_manager/update/FirmwareCheckWorker.h"

#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "kestrix_manager/update/StaticUpdateBase.h"
#include "kestrix_manager/update/UpdateLog.h"
#include "kestrix_manager/update/VersionFile.h"
#include "platform/http/HttpRequest.h"

namespace update {

namespace {

// A settings key component: "/" would open a group and "." or ".." would step between
// groups, so they are escaped; "%" is escaped first so escapes cannot be forged.
std::string KeyComponent(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2F";
        else if (c == '\\')
            out += "%5C";
        else
            out += c;
    }
    if (out.empty() || out == "." || out == "..")
        out = "%" + out;
    return out;
}

void FetchNotes(FirmwareCheckJob& job, const std::string& staticBase) {
    job.notes.clear();
    const FirmwareCheckRecord& record = job.record;
    if (record.result == -1)
        return;
    const std::string page = kxm_data_collection::SettingsPartNumber(job.connection.settings()) + ".html";
    if (!webupdate::is_safe_name(page) || !webupdate::is_safe_name(record.found.text)) {
        Log("release notes: unusable page or version name");
        return;
    }
    platform::http::HttpDownload http("", nullptr, -1, platform::http::kProgressEvents, &job.cancel);
    platform::http::TransferLimits limits = http.Limits();
    limits.maxBytes = kMaxReleaseNotesFileBytes;
    http.SetLimits(limits);
    const std::string base = record.releaseNotesBase.empty() ? staticBase : record.releaseNotesBase;
    ReleaseNotesFiles files;
    if (FetchReleaseNotes(http, base + record.found.text, page, files) ||
        FetchReleaseNotes(http, ReleaseNotesFallbackBase(), page, files))
        job.notes.store(page, std::move(files));
}

} // namespace

std::string RevisionGroupKey(const std::string& deviceId) { return "/Updates/" + KeyComponent(deviceId); }

std::string RevisionKey(const std::string& deviceId, const std::string& versionText) {
    return RevisionGroupKey(deviceId) + "/" + KeyComponent(versionText) + "/revision";
}

int ApplyRevisionRule(int result, int offeredRevision, int recordedRevision) {
    if (result == 0 && offeredRevision != 0 && (recordedRevision < 0 || recordedRevision < offeredRevision))
        return 2;
    return result;
}

void RunFirmwareCheck(FirmwareCheckJob& job) {
    job.checkRunning.store(true);
    // Cancel ends the request under way, the web API's session step's included, and
    // not only at the check points between the steps.
    const platform::http::CancelRequestsOnThisThread cancelRequests(&job.cancel);
    // The cancel flag is the run's own (its busy hold's), cleared when the run began: a
    // Cancel pressed before this thread got going stops it too.
    job.record = FirmwareCheckRecord{};

    // The cancel check point: the check ends here with its own two events.
    auto endIfCancelled = [&job] {
        if (!job.cancel.load())
            return false;
        job.events.post(WorkerEvent::EndBusy, "", -1);
        job.events.post(WorkerEvent::CheckFinished, "", -2);
        job.checkRunning.store(false);
        job.cancel.store(false);
        return true;
    };

    const std::string staticBase = webupdate::GetStaticUpdateBaseUrl(job.settings);
    if (job.settings.readBool("/Globals/Offline", false)) {
        // No server is asked, and release notes are left as they are.
        if (job.connection.firmwareVersion().type == 'v')
            Log("offline; firmware updates need a connection to the update server");
    } else {
        FirmwareCheckContext context{job.connection, job.settings, job.cancel, staticBase, job.forceUpdate,
                                     endIfCancelled};
        bool answered = false;
        for (const auto& channel : job.channels) {
            const CheckAnswer answer = channel->check(context, job.record);
            if (answer == CheckAnswer::Cancelled)
                return;
            if (answer == CheckAnswer::Answered) {
                answered = true;
                break;
            }
        }
        if (!answered)
            job.record.result = -1;
        // A transfer ended by Cancel reads as a failed check; report it as cancelled.
        if (endIfCancelled())
            return;
        FetchNotes(job, staticBase);
    }

    job.events.post(WorkerEvent::EndBusy, "", -1);
    job.events.post(WorkerEvent::CheckFinished, job.record.found.text, job.record.result);
    job.checkRunning.store(false);
}

} // namespace update
