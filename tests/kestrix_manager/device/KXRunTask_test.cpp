// The task runner against scripted output: line kinds, answers, chunk and finish rules,
// and every way a run ends.
#include "kestrix_manager/device/KXRunTask.h"

#include "tests/kestrix_manager/device/ScriptTaskLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace KXRunTask_test {

using kxtest::ScriptTaskLink;
using namespace std::chrono_literals;

// Records every callback; answers as told.
class RecordingTask : public KXRunTask {
public:
    // Passes a null connection, so only runOn with a scripted link reaches the device side; the
    // 200 ms idle limit keeps tests that end by silence short.
    RecordingTask() : KXRunTask(nullptr) { setIdleLimit(200ms); }

    // Records the question and returns infoAnswer as the reply; the tests show kTaskAnswerOk
    // written as one "\n" and an empty reply writing nothing.
    std::string onInfo(const std::string& text) override {
        calls.push_back("info[" + text + "]");
        return infoAnswer;
    }
    // Returning false for the line equal to stopAt makes the runner drop the rest of that chunk,
    // while the run goes on.
    bool onOutput(const std::string& line) override {
        calls.push_back("out[" + line + "]");
        return line != stopAt;
    }
    bool onBusy(const std::string& text) override {
        calls.push_back("busy[" + text + "]");
        return true;
    }
    // Records the list text and replies with listAnswer, so a test can send the cancel reply
    // instead of Ok.
    std::string onList(const std::string& text) override {
        calls.push_back("list[" + text + "]");
        return listAnswer;
    }

    std::vector<std::string> calls;
    std::string infoAnswer = kTaskAnswerOk;
    std::string listAnswer = kTaskAnswerOk;
    // No scripted line equals this one-byte value, so by default onOutput never stops a chunk.
    std::string stopAt = "\x01";
};

using Calls = std::vector<std::string>;

// A keyword counts only in lower case and only when a space or nothing follows it. A leading "<"
// and a trailing ">" are each dropped on their own, as "<", ">" and "a >" show. Any other line
// stays whole as Output text.
TEST(TaskLine, KindsAndTexts) {
    const struct {
        const char* line;
        TaskLine::Kind kind;
        const char* text;
    } cases[] = {
        {"info: Question?", TaskLine::Kind::Info, "Question?"},
        {"<busy: Saving>", TaskLine::Kind::Busy, "Saving"},
        {"list: a b c", TaskLine::Kind::List, "a b c"},
        {"info:x", TaskLine::Kind::Output, "info:x"},
        {"info:", TaskLine::Kind::Info, ""},
        {"info: ", TaskLine::Kind::Info, ""},
        {"Info: x", TaskLine::Kind::Output, "Info: x"},
        {"<plain>", TaskLine::Kind::Output, "plain"},
        {"<", TaskLine::Kind::Output, ""},
        {">", TaskLine::Kind::Output, ""},
        {"", TaskLine::Kind::Output, ""},
        {"a >", TaskLine::Kind::Output, "a "},
    };
    for (const auto& c : cases) {
        const TaskLine l = ParseTaskLine(c.line);
        EXPECT_EQ(c.kind, l.kind) << c.line;
        EXPECT_EQ(c.text, l.text) << c.line;
    }
}

// The Ok reply to the question goes out as a single "\n". Reaching the finish mark still reports
// one empty output line before runOn returns true.
TEST(KXRunTask, QuestionAnsweredThenEmptyLastLine) {
    ScriptTaskLink link;
    link.add("info: Question?\n");
    link.add(kTaskFinishMark);
    RecordingTask task;
    EXPECT_TRUE(task.runOn(link, "demo arg"));
    EXPECT_EQ((std::vector<std::string>{"demo arg"}), link.starts);
    EXPECT_EQ((Calls{"info[Question?]", "out[]"}), task.calls);
    EXPECT_EQ((std::vector<std::string>{"\n"}), link.writes);
    EXPECT_EQ(TaskReadEnd::Finish, task.lastEnd());
}

// The busy line loses its brackets, and "info:x" without a space is treated as output. The
// cancelled list question is sent as one escape byte, the only write.
TEST(KXRunTask, WrappedBusyListAndLookalikes) {
    ScriptTaskLink link;
    link.add("<busy: Saving data>\ninfo:x\nlist: one two\nplain\n");
    link.add(kTaskFinishMark);
    RecordingTask task;
    task.listAnswer = kTaskAnswerCancel;
    EXPECT_TRUE(task.runOn(link, "t"));
    EXPECT_EQ((Calls{"busy[Saving data]", "out[info:x]", "list[one two]", "out[plain]", "out[]"}), task.calls);
    ASSERT_EQ(1u, link.writes.size());
    EXPECT_EQ(std::string(1, '\x1b'), link.writes[0]);
}

// With no overrides, info and list questions each get "\n" written, while the busy and plain lines
// write nothing, so four lines give two writes.
TEST(KXRunTask, DefaultCallbacksAnswerOk) {
    ScriptTaskLink link;
    link.add("info: a\nlist: b\nbusy: c\nd\n");
    link.add(kTaskFinishMark);
    KXRunTask task(nullptr);
    EXPECT_TRUE(task.runOn(link, "t"));
    EXPECT_EQ((std::vector<std::string>{"\n", "\n"}), link.writes);
}

// A chunk is held until its line end: a read that stops mid-line, the script's idle code and an
// empty read (0) all leave "par" and "next" waiting. The finish mark split over two reads still
// ends the run as one chunk.
TEST(KXRunTask, ChunkIsGatheredUntilItsLineEndAcrossReadsAndTimeouts) {
    ScriptTaskLink link;
    link.add("par");
    link.addCode(-116);
    link.addCode(0);
    link.add("tial\nnext");
    link.addCode(-116);
    link.add(" line\n");
    link.add("[RUNTASK_");
    link.add("FINISH]");
    RecordingTask task;
    EXPECT_TRUE(task.runOn(link, "t"));
    EXPECT_EQ((Calls{"out[partial]", "out[next line]", "out[]"}), task.calls);
}

TEST(KXRunTask, FinishMarkCountsOnlyAsAWholeChunk) {
    {
        // Glued behind output in one read: not the end; the silent device then runs
        // into the idle limit.
        ScriptTaskLink link;
        link.add(std::string("out\n") + kTaskFinishMark);
        RecordingTask task;
        // The chunk "out\n" plus the mark ends without a line end, so it is held and never handed
        // out, not even "out", until the 200 ms limit ends the run.
        EXPECT_FALSE(task.runOn(link, "t"));
        EXPECT_EQ(TaskReadEnd::IdleLimit, task.lastEnd());
        EXPECT_TRUE(task.calls.empty());
    }
    {
        // With its own line end it is an output line.
        ScriptTaskLink link;
        link.add(std::string(kTaskFinishMark) + "\n");
        link.add(kTaskFinishMark);
        RecordingTask task;
        EXPECT_TRUE(task.runOn(link, "t"));
        // Square brackets stay in the text, unlike the angle brackets the parser strips.
        EXPECT_EQ((Calls{"out[[RUNTASK_FINISH]]", "out[]"}), task.calls);
    }
}

TEST(KXRunTask, RestOfChunkIsSkippedButTheTaskGoesOn) {
    ScriptTaskLink link;
    link.add("a\nstop\nb\n");  // onOutput false at "stop"
    link.add("info: q\nc\n");   // empty reply: nothing sent, "c" skipped
    link.add("d\n");
    link.add(kTaskFinishMark);
    RecordingTask task;
    task.stopAt = "stop";
    task.infoAnswer = "";
    // Only "b" and "c" are lost; the next chunks still reach the callbacks, and the run ends at
    // the finish mark with true.
    EXPECT_TRUE(task.runOn(link, "t"));
    EXPECT_EQ((Calls{"out[a]", "out[stop]", "info[q]", "out[d]", "out[]"}), task.calls);
    EXPECT_TRUE(link.writes.empty());
}

TEST(KXRunTask, FailedWriteSkipsTheRestOfItsChunk) {
    ScriptTaskLink link;
    link.add("info: q\nafter\n");
    link.add("next\n");
    link.add(kTaskFinishMark);
    // The reply to "q" is attempted once and fails; "after" in the same chunk is dropped, yet the
    // run still succeeds.
    link.writeOk = false;
    RecordingTask task;
    EXPECT_TRUE(task.runOn(link, "t"));
    EXPECT_EQ((Calls{"info[q]", "out[next]", "out[]"}), task.calls);
    EXPECT_EQ(1u, link.writes.size());
}

TEST(KXRunTask, RefusedBeforeStartSendsNothing) {
    // Variant 0 is connected but lacks task support; variant 1 supports tasks but is disconnected.
    // Each is refused before startTask and before any read.
    for (int variant = 0; variant < 2; ++variant) {
        ScriptTaskLink link;
        link.supported = variant != 0;
        link.isConnected = variant == 0;
        RecordingTask task;
        EXPECT_FALSE(task.runOn(link, "t"));
        EXPECT_TRUE(link.starts.empty());
        EXPECT_EQ(0, link.reads);
    }
    KXRunTask noConnection(nullptr);
    EXPECT_FALSE(noConnection.run("t"));
}

// When startTask fails, the runner makes one read of at most 20 bytes to drain what the device
// left, and passes none of it to the callbacks.
TEST(KXRunTask, RefusedStartDrainsOnce) {
    ScriptTaskLink link;
    link.startOk = false;
    link.add("leftover output that is long");
    RecordingTask task;
    EXPECT_FALSE(task.runOn(link, "t"));
    EXPECT_EQ(1, link.reads);
    EXPECT_EQ((std::vector<int>{20}), link.askedLengths);
    EXPECT_TRUE(task.calls.empty());
}

TEST(KXRunTask, FullBufferWithoutLineEndNeitherOverflowsNorLoops) {
    ScriptTaskLink link;
    // More than 64 KiB without a line end, in pieces that do not divide the buffer.
    const std::string longLine(TaskChunkReader::kCapacity + 1000, 'x');
    // The pieces are 3,000 bytes each: 21 of them fill 63,000 bytes, so the 22nd read can take
    // only 65,536 − 63,000 = 2,536 of its piece, keeping the other 464 for later.
    for (size_t at = 0; at < longLine.size(); at += 3000)
        link.add(longLine.substr(at, 3000));
    link.add("\n");
    link.add(kTaskFinishMark);
    RecordingTask task;
    EXPECT_TRUE(task.runOn(link, "t"));
    // The full buffer goes out as one chunk; the rest starts the next.
    ASSERT_EQ(3u, task.calls.size());
    EXPECT_EQ("out[" + std::string(TaskChunkReader::kCapacity, 'x') + "]", task.calls[0]);
    EXPECT_EQ("out[" + std::string(1000, 'x') + "]", task.calls[1]);
    EXPECT_EQ("out[]", task.calls[2]);
    // The read that fills the buffer asks for exactly the room left for output
    // (21 pieces held: 63,000 bytes), never for the byte kept for the zero.
    EXPECT_NE(link.askedLengths.end(),
              std::find(link.askedLengths.begin(), link.askedLengths.end(), 2536));
    for (int asked : link.askedLengths)
        EXPECT_LE(static_cast<size_t>(asked), TaskChunkReader::kCapacity);
}

TEST(KXRunTask, DeviceGoneOrDisconnectedEndsWithFalse) {
    {
        ScriptTaskLink link;
        link.add("line\n");
        // A negative code from read ends the run with ReadError and keeps the code for lastCode.
        // It still reports the empty last output line after "line".
        link.addCode(-5);
        RecordingTask task;
        EXPECT_FALSE(task.runOn(link, "t"));
        EXPECT_EQ(TaskReadEnd::ReadError, task.lastEnd());
        EXPECT_EQ(-5, task.lastCode());
        EXPECT_EQ((Calls{"out[line]", "out[]"}), task.calls);
    }
    {
        // Without a transport the reads come back empty; the link says it is gone.
        ScriptTaskLink link;
        // Every read now returns 0; with a one-hour limit, only the other thread clearing
        // isConnected can end the run.
        link.idle = 0;
        link.add("half");
        RecordingTask task;
        task.setIdleLimit(std::chrono::hours(1));
        std::thread unplug([&] {
            std::this_thread::sleep_for(20ms);
            link.isConnected = false;
        });
        EXPECT_FALSE(task.runOn(link, "t"));
        unplug.join();
        EXPECT_EQ(TaskReadEnd::Disconnected, task.lastEnd());
    }
}

TEST(KXRunTask, CancelFlagEndsASilentTask) {
    // The empty script answers every read with the idle code, so the cancel flag set after 20 ms
    // is the only way the one-hour run ends.
    ScriptTaskLink link;
    std::atomic<bool> cancel{false};
    RecordingTask task;
    task.setIdleLimit(std::chrono::hours(1));
    task.setCancelFlag(&cancel);
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        cancel = true;
    });
    EXPECT_FALSE(task.runOn(link, "t"));
    canceller.join();
    EXPECT_EQ(TaskReadEnd::Cancelled, task.lastEnd());
}

// The task is built while the default is 30 ms and run after the default is restored, yet it still
// ends by the idle limit within 2 s, so the limit is taken when the task is constructed.
TEST(KXRunTask, IdleLimitIsConfigurable) {
    const auto before = KXRunTask::defaultIdleLimit();
    EXPECT_EQ(std::chrono::milliseconds(std::chrono::minutes(10)), before);
    KXRunTask::setDefaultIdleLimit(30ms);
    KXRunTask task(nullptr);
    KXRunTask::setDefaultIdleLimit(before);
    ScriptTaskLink link;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(task.runOn(link, "t"));
    EXPECT_EQ(TaskReadEnd::IdleLimit, task.lastEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace KXRunTask_test
