#pragma once
// The progress of an HTTP download as the download layer reports it to a window: the
// download's id, the current file's total and bytes done, the estimated time left,
// the transfer speed and which file of the download it is. A second type marks the
// end of a transfer.
#include <wx/event.h>
#include <wx/string.h>

class KXMDownloadEvent : public wxEvent {
public:
    KXMDownloadEvent(wxEventType type = wxEVT_NULL, int id = 0) : wxEvent(id, type) {}
    wxEvent* Clone() const override { return new KXMDownloadEvent(*this); }

    double GetTotalBytes() const { return total_; }
    double GetDownloadedBytes() const { return done_; }
    // Seconds; 0 when unknown.
    double GetEstimatedSecondsLeft() const { return secondsLeft_; }
    // Bytes per second; 0 or less when unknown.
    double GetSpeed() const { return speed_; }
    // Which file of the download, from 0; -1 when not told.
    int GetFileIndex() const { return fileIndex_; }

    void SetTotalBytes(double v) { total_ = v; }
    void SetDownloadedBytes(double v) { done_ = v; }
    void SetEstimatedSecondsLeft(double v) { secondsLeft_ = v; }
    void SetSpeed(double v) { speed_ = v; }
    void SetFileIndex(int v) { fileIndex_ = v; }

    // "12.3 KB/s"; "Not available" when the speed is unknown.
    wxString GetHumanReadableSpeed() const;

private:
    double total_ = 0;
    double done_ = 0;
    double secondsLeft_ = 0;
    double speed_ = 0;
    int fileIndex_ = -1;
};

wxDECLARE_EVENT(EVT_KXM_DOWNLOAD_PROGRESS, KXMDownloadEvent);
wxDECLARE_EVENT(EVT_KXM_DOWNLOAD_END, KXMDownloadEvent);

// The toolkit's human-readable size with one decimal and 1024-byte units, "Not
// available" for 0.
wxString HumanReadableSize(long long bytes);

typedef void (wxEvtHandler::*KXMDownloadEventFunction)(KXMDownloadEvent&);
#define KXMDownloadEventHandler(func) wxEVENT_HANDLER_CAST(KXMDownloadEventFunction, func)
// Static event table entries of the two download event types.
#define EVT_KXM_DOWNLOAD(id, func) wx__DECLARE_EVT1(EVT_KXM_DOWNLOAD_PROGRESS, id, KXMDownloadEventHandler(func))
#define EVT_KXM_DOWNLOAD_FINISHED(id, func) wx__DECLARE_EVT1(EVT_KXM_DOWNLOAD_END, id, KXMDownloadEventHandler(func))
