/*
 * Checks the custom UI event types and the helpers that deliver them. Every type must be distinct
 * and differ from wxEVT_NULL. Posts from worker threads must reach the main thread in each
 * thread's order, carrying their own text. A send must run the handlers before it returns, and a
 * null target must be ignored. A path list attached to an event must reach the handler and be
 * freed whether or not the event is handled.
 */
#include "kestrix_manager/KXMEvents.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/frame.h>

#include <set>
#include <thread>

namespace {

class EventsTest : public kxtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // Each test binds its handlers to this frame and sends or posts to it; PumpUntil runs the
        // event loop until the queued posts have been handled.
        target = new wxFrame(nullptr, wxID_ANY, "target");
    }
    wxFrame* target = nullptr;
};

TEST_F(EventsTest, EveryTypeIsItsOwn) {
    const wxEventType all[] = {
        EVT_MAIN_DEVICE_NOT_FOUND, EVT_MAIN_DEVICE_STATE_CHANGED, EVT_MAIN_CONNECT_REQUEST, EVT_MAIN_AUTO_BACKUP,
        EVT_MAIN_STARTUP_CHECKS, EVT_MAIN_CONNECTION_STATE, EVT_MAIN_OPEN_FILE, EVT_MAIN_GET_DIAG_FILE,
        EVT_MAIN_RESUME_PENDING, EVT_MAIN_DIAG_FILE_RESULT, EVT_MAIN_PROGRAM_UPDATE_RESULT,
        EVT_MAIN_PROGRAM_UPDATE_DOWNLOADED, EVT_MAIN_PRIMARY_PULSE, EVT_MAIN_SECONDARY_PULSE, EVT_MAIN_CANCEL,
        EVT_MAIN_SHOW_CANCEL, EVT_MAIN_END_BUSY, EVT_MAIN_SECONDARY_PULSE_MODE, EVT_MAIN_SECONDARY_PROGRESS,
        EVT_MAIN_SECONDARY_VALUE, EVT_MAIN_PROGRESS, EVT_MAIN_PROGRESS_TITLE, EVT_MAIN_PROGRESS_VALUE,
        EVT_MAIN_BEGIN_BUSY, EVT_MAIN_DOWNLOAD_STARTED, EVT_MAIN_SELECT_PAGE, EVT_MAIN_STATUS_TEXT,
        EVT_MAIN_UPDATE_TITLE, EVT_MAIN_CHECK_FIRMWARE, EVT_MAIN_RELEASE_NOTES_LOADED,
        EVT_MANAGE_COPY_FILES_FROM_PC, EVT_MANAGE_COPY_TO_PC_DONE, EVT_MANAGE_DEVICE_FILES_SCANNED,
        EVT_MANAGE_ASK_SAVE_LOCATION, EVT_MANAGE_RELOAD_MAPS, EVT_MANAGE_MAP_DETAILS_UPDATED,
        EVT_MANAGE_UNPACK_MAP_PACK, EVT_UPDATES_CHECK_FIRMWARE, EVT_UPDATES_CHECK_FINISHED,
        EVT_UPDATES_UPDATE_FINISHED, EVT_ECU_BACKUP_FOLDER_ERROR, EVT_ECU_BACKUP_TRANSFER, EVT_ECU_BACKUP_DIFFERS,
        EVT_ECU_BACKUP_MISSING_ON_KX, EVT_ECU_BACKUP_NOT_FOUND, EVT_ECU_BACKUP_TRANSFER_DONE,
        EVT_ECU_BACKUP_TRANSFER_FAILED, EVT_ECU_BACKUP_RESTORE_DONE, EVT_ECU_BACKUP_RESTORE_FAILED,
        EVT_ECU_BACKUP_FINISHED, EVT_ECU_BACKUP_RELEASE, EVT_ECU_BACKUP_CHECK_FAILED, EVT_ECU_BACKUP_DECLINED,
        EVT_USB_DEVICE_ARRIVED, EVT_USB_DEVICE_REMOVED};
    // A set drops duplicates, so its size equals the array's only if no two types share a value.
    std::set<wxEventType> distinct(std::begin(all), std::end(all));
    EXPECT_EQ(distinct.size(), std::size(all));
    EXPECT_EQ(distinct.count(wxEVT_NULL), 0u);
}

TEST_F(EventsTest, PostsFromWorkersArriveInOrderWithTheirOwnText) {
    // Four threads of 2500 posts each make 10000 events, and PumpUntil waits for the handler to
    // count all of them.
    constexpr int kThreads = 4, kEach = 2500;
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    target->Bind(EVT_MAIN_PROGRESS, [&](wxCommandEvent& e) {
        EXPECT_TRUE(wxThread::IsMain());
        EXPECT_EQ(e.GetId(), 0);
        long worker = 0;
        // The text carries the worker's index before the colon and must repeat the int after it,
        // so a string paired with another post's int would show here.
        ASSERT_TRUE(e.GetString().BeforeFirst(':').ToLong(&worker));
        EXPECT_EQ(e.GetString().AfterFirst(':'), wxString::Format("%d", e.GetInt()));
        seen[worker].push_back(e.GetInt());
        ++total;
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([=] {
            for (int i = 0; i < kEach; ++i) {
                wxString text = wxString::Format("%d:%d", t, i);
                PostUiEvent(target, EVT_MAIN_PROGRESS, text, i);
                text = "changed after posting";  // the posted copy must not see this
            }
        });
    }
    for (auto& w : workers)
        w.join();
    ASSERT_TRUE(PumpUntil([&] { return total == kThreads * kEach; }));
    // Order is checked within each worker only: seen[t] must read 0, 1, … 2499, while the threads'
    // posts may interleave in any way.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kEach));
        for (int i = 0; i < kEach; ++i)
            ASSERT_EQ(seen[t][i], i);
    }
}

TEST_F(EventsTest, SendRunsTheHandlersBeforeReturning) {
    int value = 0;
    wxString text;
    target->Bind(EVT_MAIN_SELECT_PAGE, [&](wxCommandEvent& e) {
        value = e.GetInt();
        text = e.GetString();
    });
    // The results are checked right after the call with no pumping, so the handler must have run
    // inside the send.
    SendUiEvent(target, EVT_MAIN_SELECT_PAGE, "now", 2);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(text, "now");
    // No target: nothing happens, nothing crashes.
    SendUiEvent(nullptr, EVT_MAIN_SELECT_PAGE, "x", 1);
    PostUiEvent(nullptr, EVT_MAIN_SELECT_PAGE, "x", 1);
    PostHandlerEvent(nullptr, EVT_MAIN_SELECT_PAGE, "x", 1);
}

TEST_F(EventsTest, PathListsReachTheHandler) {
    std::vector<UiPathList> got;
    target->Bind(EVT_MANAGE_COPY_FILES_FROM_PC, [&](wxCommandEvent& e) {
        // The accessor gives a shared pointer to the event's list, or null for an event that
        // carries none, as the plain event below shows.
        auto list = UiEventPathList(e);
        ASSERT_TRUE(list);
        got.push_back(*list);
        EXPECT_EQ(e.GetInt(), -1);
    });
    SendUiEventEx(target, EVT_MANAGE_COPY_FILES_FROM_PC, "", -1,
                  std::make_unique<UiPathList>(UiPathList{"/home/u/a.ptm"}));
    // The list is handed over from another thread; the handler reads it later, on the main thread,
    // once PumpUntil runs the loop.
    std::thread([&] {
        PostUiEventEx(target, EVT_MANAGE_COPY_FILES_FROM_PC, "", -1,
                      std::make_unique<UiPathList>(UiPathList{"/x/b.ptm", "/x/c.ptp"}));
    }).join();
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], UiPathList{"/home/u/a.ptm"});
    EXPECT_EQ(got[1], (UiPathList{"/x/b.ptm", "/x/c.ptp"}));

    wxCommandEvent plain(EVT_MANAGE_RELOAD_MAPS);
    EXPECT_EQ(UiEventPathList(plain), nullptr);
}

// Watches what is queued on a window so the test can follow a list's life.
class QueueWatcher : public wxEvtHandler {
public:
    std::weak_ptr<const UiPathList> list;
    // Only a weak reference to the queued event's list is kept, so the watcher itself never keeps
    // the list alive.
    void QueueEvent(wxEvent* event) override {
        list = UiEventPathList(*event);
        wxEvtHandler::QueueEvent(event);
    }
};

TEST_F(EventsTest, AListWhoseEventIsNeverHandledIsFreed) {
    auto* watcher = new QueueWatcher;
    target->PushEventHandler(watcher);
    PostUiEventEx(target, EVT_MANAGE_ASK_SAVE_LOCATION, "", -1, std::make_unique<UiPathList>(UiPathList{"/tmp/f"}));
    std::weak_ptr<const UiPathList> list = watcher->list;
    ASSERT_FALSE(list.expired());
    // The handler goes away with the event still queued on it.
    target->PopEventHandler(false);
    delete watcher;
    EXPECT_TRUE(list.expired());
}

TEST_F(EventsTest, AHandledListIsFreedAfterTheHandlers) {
    std::weak_ptr<const UiPathList> seen;
    bool handled = false;
    target->Bind(EVT_MANAGE_UNPACK_MAP_PACK, [&](wxCommandEvent& e) {
        seen = UiEventPathList(e);
        handled = true;
    });
    PostUiEventEx(target, EVT_MANAGE_UNPACK_MAP_PACK, "", -1, std::make_unique<UiPathList>(UiPathList{"/p.ptp"}));
    ASSERT_TRUE(PumpUntil([&] { return handled; }));
    // The weak copy taken in the handler has expired, so nothing holds the list once the handlers
    // have run.
    EXPECT_TRUE(seen.expired());
}

} // namespace
