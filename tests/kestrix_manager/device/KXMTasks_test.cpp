// The three device tasks over scripted output: the maps in use, and the ECU data export
// and import with their questions answered through the task window.
#include "kestrix_manager/device/KXMTaskExposeData.h"
#include "kestrix_manager/device/KXMTaskImportData.h"
#include "kestrix_manager/device/KXMTaskShowCurMap.h"
#include "kestrix_manager/device/KXPromptAnswer.h"
#include "kestrix_manager/device/UiMessageTexts.h"

#include "tests/kestrix_manager/device/RecordingTaskWindow.h"
#include "tests/kestrix_manager/device/ScriptTaskLink.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

namespace KXMTasks_test {

using kxtest::ScriptTaskLink;
using namespace std::chrono_literals;

// Answers KX_ID_CANCEL once its list of answers is used up.
class RecordingWindow : public kxtest::RecordingTaskWindow {
public:
    RecordingWindow() : RecordingTaskWindow(KX_ID_CANCEL) {}
};

// A window whose questions are answered on another thread, the way the shell's GUI
// thread does: the worker waits on the answer or on the stop flag.
class ThreadedWindow : public KXTaskWindow {
public:
    // The shared pointer keeps the answer alive for the detached GUI thread after
    // showEcuDataMessage has returned.
    explicit ThreadedWindow(std::function<void(KXPromptAnswerPtr)> gui, std::atomic<bool>* stop)
        : gui_(std::move(gui)), stop_(stop) {}
    void postProgress(const std::string&, int) override {}
    int showEcuDataMessage(const std::string&) override {
        auto answer = std::make_shared<KXPromptAnswer>();
        std::thread(gui_, answer).detach();
        // wait returns the first answer given, or KX_ID_CANCEL once the stop flag is set.
        return answer->wait(stop_, KX_ID_CANCEL, 5ms);
    }

private:
    std::function<void(KXPromptAnswerPtr)> gui_;
    std::atomic<bool>* stop_;
};

TEST(MapNameFromDevicePath, Cases) {
    // Everything up to the last '/' is dropped, and '\' is not a separator. "c.ptm.ptm" gives "c",
    // while "(null)" and a text without a slash stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"maps/ABC.ptm", "ABC"}, {"(null)", "(null)"}, {"maps/", ""},
        {"a/b/c.ptm.ptm", "c"}, {"plain", "plain"}, {"maps\\x.ptm", "maps\\x"}, {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(name, MapNameFromDevicePath(path)) << path;
}

TEST(KXMTaskShowCurMap, KeyValueLinesNameThePaths) {
    ScriptTaskLink link;
    // Only the reflash and realtime keys are taken. The unknown key and the line without '=' are
    // skipped, and the missing transmission key leaves "(null)".
    link.add("reflash=maps/ABC.ptm\nrealtime=maps/RT.ptm\nother=x\nreflash\n");
    link.add(kTaskFinishMark);
    KXMTaskShowCurMap task(nullptr);  // a null connection runs nothing
    // Constructing the task starts nothing on the link.
    EXPECT_TRUE(link.starts.empty());
    EXPECT_TRUE(task.runOn(link, KXMTaskShowCurMap::kCommand));
    EXPECT_EQ((std::vector<std::string>{"show_cur no_comms"}), link.starts);
    EXPECT_EQ("maps/ABC.ptm", task.ecuReflashPath());
    EXPECT_EQ("ABC", task.ecuReflashMapName());
    EXPECT_EQ("RT", task.ecuRealtimeMapName());
    EXPECT_EQ("(null)", task.transReflashPath());
    EXPECT_EQ("(null)", task.transReflashMapName());
}

TEST(KXMTaskExposeData, FileNameSuccessAndProgress) {
    UiMessageTexts().Set("UI_WAIT_SAVING_ROM", "Saving factory ECU data...");
    ScriptTaskLink link;
    // busy lines become progress at -1, a UI key is replaced by its text, and the bracketed line
    // keeps only "Step two". The filename line gives no progress.
    link.add("busy: UI_WAIT_SAVING_ROM\n<busy: Step two: half>\n");
    link.add("busy: UI_INFO_FILENAME:backup_1.rom\ninfo: UI_INFO_EXPOSE_USER_SUCCESS\n");
    link.add(kTaskFinishMark);
    RecordingWindow window;
    KXMTaskExposeData task(nullptr, &window);
    EXPECT_TRUE(task.runOn(link, KXMTaskExposeData::kCommand));
    EXPECT_TRUE(task.done);
    EXPECT_EQ("backup_1.rom", task.fileName);
    EXPECT_FALSE(task.fileNameRefused);
    EXPECT_EQ((std::vector<std::string>{"Saving factory ECU data...|-1", "Step two|-1"}), window.progress);
    EXPECT_TRUE(window.questions.empty()) << "success is answered without a box";
    EXPECT_EQ((std::vector<std::string>{"\n"}), link.writes);
}

TEST(KXMTaskExposeData, QuestionsAreAnsweredByTheUser) {
    ScriptTaskLink link;
    link.add("info: UI_INFO_USER_ROM_EXISTS\n");
    link.add("info: UI_INFO_USER_ROM_EXISTS\n");
    link.add(kTaskFinishMark);
    RecordingWindow window;
    // OK writes "\n" and Cancel writes ESC. Neither question reports success, so done stays false.
    window.answers = {KX_ID_OK, KX_ID_CANCEL};
    KXMTaskExposeData task(nullptr, &window);
    EXPECT_TRUE(task.runOn(link, "expose_user"));
    EXPECT_FALSE(task.done);
    EXPECT_EQ((std::vector<std::string>{"UI_INFO_USER_ROM_EXISTS", "UI_INFO_USER_ROM_EXISTS"}),
              window.questions);
    EXPECT_EQ((std::vector<std::string>{"\n", "\x1b"}), link.writes);
}

TEST(KXMTaskExposeData, FileNamesThatWouldLeaveTheFolderAreRefused) {
    // Each name that would climb out of the folder, enter another one, or is empty clears the
    // earlier name, sets the refused flag and shows no progress.
    for (const char* bad : {"../../etc/passwd", "dump/x.rom", "..", ".", "", "a\\b", "/abs"}) {
        ScriptTaskLink link;
        link.add(std::string("busy: UI_INFO_FILENAME:") + bad + "\n");
        link.add(kTaskFinishMark);
        RecordingWindow window;
        KXMTaskExposeData task(nullptr, &window);
        task.fileName = "earlier.rom";
        EXPECT_TRUE(task.runOn(link, "expose_user"));
        EXPECT_EQ("", task.fileName) << bad;
        EXPECT_TRUE(task.fileNameRefused) << bad;
        EXPECT_TRUE(window.progress.empty()) << bad;
    }
    // The name ends at the next ":"; a missing name counts as empty.
    ScriptTaskLink link;
    link.add("busy: UI_INFO_FILENAME:a.rom:extra\n");
    link.add(kTaskFinishMark);
    // A null window is enough when no question arrives.
    KXMTaskExposeData task(nullptr, nullptr);
    EXPECT_TRUE(task.runOn(link, "expose_user"));
    EXPECT_EQ("a.rom", task.fileName);
}

TEST(KXMTaskImportData, EveryQuestionIsShownAndSuccessSetsDone) {
    UiMessageTexts().Set("UI_INFO_IMPORT_USER_SUCCESS", "Imported.");
    ScriptTaskLink link;
    // In an import, success is asked as a question and answered with OK. "Working: step" stays
    // whole as progress, and the UI key is translated.
    link.add("busy: Working: step\nbusy: UI_INFO_IMPORT_USER_SUCCESS\ninfo: UI_INFO_IMPORT_USER_SUCCESS\n");
    link.add(kTaskFinishMark);
    RecordingWindow window;
    window.answers = {KX_ID_OK};
    KXMTaskImportData task(nullptr, &window);
    EXPECT_TRUE(task.runOn(link, KXMTaskImportData::kCommand));
    EXPECT_TRUE(task.done);
    EXPECT_EQ((std::vector<std::string>{"Working: step|-1", "Imported.|-1"}), window.progress);
    EXPECT_EQ((std::vector<std::string>{"UI_INFO_IMPORT_USER_SUCCESS"}), window.questions);
    EXPECT_EQ((std::vector<std::string>{"\n"}), link.writes);
}

TEST(KXMTaskImportData, WithoutAWindowQuestionsAreCancelled) {
    ScriptTaskLink link;
    link.add("info: UI_INFO_IMPORT_USER_MISSING_DATA\n");
    link.add(kTaskFinishMark);
    // With no window, the question is answered with ESC and done stays false.
    KXMTaskImportData task(nullptr, nullptr);
    EXPECT_TRUE(task.runOn(link, "import_user"));
    EXPECT_FALSE(task.done);
    EXPECT_EQ((std::vector<std::string>{"\x1b"}), link.writes);
}

// The stop flag is shared, but only the second block sets it, so the first block ends on the GUI
// thread's OK alone; the later cancel changes nothing.
TEST(KXPromptAnswer, WorkerWaitsForTheGuiThreadOrTheStopFlag) {
    std::atomic<bool> stop{false};
    {
        ThreadedWindow window(
            [](KXPromptAnswerPtr a) {
                std::this_thread::sleep_for(10ms);
                a->give(KX_ID_OK);
                a->give(KX_ID_CANCEL);  // later answers are ignored
            },
            &stop);
        ScriptTaskLink link;
        link.add("info: UI_INFO_USER_ROM_EXISTS\n");
        link.add(kTaskFinishMark);
        KXMTaskExposeData task(nullptr, &window);
        EXPECT_TRUE(task.runOn(link, "expose_user"));
        EXPECT_EQ((std::vector<std::string>{"\n"}), link.writes);
    }
    {
        // Nobody answers; the stop flag turns the question into a cancel.
        ThreadedWindow window([](KXPromptAnswerPtr) {}, &stop);
        ScriptTaskLink link;
        link.add("info: UI_INFO_USER_ROM_EXISTS\n");
        link.add(kTaskFinishMark);
        KXMTaskExposeData task(nullptr, &window);
        std::thread stopper([&] {
            std::this_thread::sleep_for(20ms);
            stop = true;
        });
        EXPECT_TRUE(task.runOn(link, "expose_user"));
        stopper.join();
        EXPECT_EQ((std::vector<std::string>{"\x1b"}), link.writes);
    }
}

}  // namespace KXMTasks_test
