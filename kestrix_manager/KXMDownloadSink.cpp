/*
 * Copies each progress report field by field into a heap event queued on the handler, whose queue
 * then owns it; an end report passes on only its id and drops the url, status and success flag.
 */
#include "kestrix_manager/KXMDownloadSink.h"

#include "kestrix_manager/KXMDownloadEvent.h"

void KXMDownloadSink::OnProgress(const platform::http::DownloadProgress& progress) {
    auto* event = new KXMDownloadEvent(EVT_KXM_DOWNLOAD_PROGRESS, progress.id);
    event->SetTotalBytes(progress.totalBytes);
    event->SetDownloadedBytes(progress.doneBytes);
    event->SetEstimatedSecondsLeft(progress.secondsLeft);
    event->SetSpeed(progress.bytesPerSecond);
    event->SetFileIndex(progress.fileIndex);
    handler_->QueueEvent(event);
}

void KXMDownloadSink::OnEnd(int id, const std::string&, long, bool) {
    handler_->QueueEvent(new KXMDownloadEvent(EVT_KXM_DOWNLOAD_END, id));
}
