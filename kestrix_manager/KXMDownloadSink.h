#pragma once
// Turns the download layer's reports into download events queued on a window's event
// handler (safe from any thread): progress as EVT_KXM_DOWNLOAD_PROGRESS, the end of a
// transfer as EVT_KXM_DOWNLOAD_END, each with the download's id.
#include "platform/http/DownloadEvents.h"

class wxEvtHandler;

class KXMDownloadSink : public platform::http::DownloadEventSink {
public:
    explicit KXMDownloadSink(wxEvtHandler* handler) : handler_(handler) {}
    void OnBegin(int id, const std::string& url) override {}
    void OnProgress(const platform::http::DownloadProgress& progress) override;
    void OnEnd(int id, const std::string& url, long status, bool ok) override;

private:
    wxEvtHandler* handler_;
};
