// The send request's checks in their order, with the window's part scripted: which boxes
// come with which texts, what reaches the worker, and that each request's private folder
// goes when no worker takes it.
#include "kestrix_manager/manage/SendRequest.h"

#include "tests/kestrix_manager/manage/RecordingReport.h"
#include "sim/MapPackWriter.h"
#include "tests/support/MapPacks.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <set>

namespace SendRequest_test {

using namespace manage;
namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

// One question the request put up: the box and its text, kept in order so tests can check both
// which boxes came and what each said.
struct Asked {
    SendBox box;
    std::string text;
};

// Scripted window and device side of the request. Tests set the public fields before a run and
// read the records afterwards. Copying a configured instance (ScriptedSteps s = steps) keeps its
// device files and settings, so several runs can start from one setup.
class ScriptedSteps : public SendRequestSteps {
public:
    bool connected = true;
    kx::DeviceSettings settings;
    std::set<std::string> deviceFiles;
    // Returned by confirmImporting. With false, the ConfirmCopy question does not appear in these
    // tests, so 100 files go through with nothing asked.
    bool confirm = true;
    // The program's temp folder. RunSendRequest passes it into the SendTarget, and FoldersLeft
    // counts the request folders made below it.
    std::string temp;
    bool supported = true;
    bool convertWorks = true;
    // Taken front first by ask. Once empty, ask answers Ok, so a test scripts only the answers
    // that matter and Run checks none were left over.
    std::deque<SendAnswer> answers;
    std::vector<Asked> asked;
    std::vector<std::string> converted;  // images converted
    bool started = false;
    Paths sent;
    std::string sendFolder;
    std::vector<std::string> discarded;

    bool isConnected() override { return connected; }
    bool onDevice(const std::string& devicePath) override { return deviceFiles.count(devicePath) != 0; }
    bool confirmImporting() override { return confirm; }
    // Every box is recorded before it is answered, so Boxes() also lists questions that got the
    // default Ok.
    SendAnswer ask(SendBox box, const std::string& text) override {
        asked.push_back({box, text});
        if (answers.empty())
            return SendAnswer::Ok;
        const SendAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    // When unsupported, this records a StartupScreen box itself, so that case shows StartupScreen
    // followed by ConfirmCopy in Boxes().
    bool startupScreenSupported() override {
        if (!supported)
            asked.push_back({SendBox::StartupScreen, "not supported"});
        return supported;
    }
    bool convertStartupScreen(const std::string& image, const PreparedStartupScreen* prepared,
                              const std::string& output) override {
        // Every image the device takes is made ready before its question.
        EXPECT_TRUE(prepared && prepared->image == image) << image;
        // The image is recorded before the result is decided, so the "conversion fails" case still
        // counts one conversion.
        converted.push_back(image);
        if (!convertWorks)
            return false;
        // The converted screen must exist as a real file in the output path; the request then
        // sends it as startup_screen.fb.
        std::FILE* f = std::fopen(output.c_str(), "wb");
        if (!f)
            return false;
        std::fputs("fb", f);
        std::fclose(f);
        return true;
    }
    // Only records the call and copies nothing. The request folder stays on disk as the worker's,
    // which is why FoldersLeft counts every started send.
    void startSend(Paths files, const std::string& folder) override {
        started = true;
        sent = std::move(files);
        sendFolder = folder;
    }
    // Removes the folder for real, so FoldersLeft sees a discarded request leave nothing behind.
    void discard(const std::string& folder) override {
        discarded.push_back(folder);
        fs::remove_all(folder);
    }
    std::vector<SendBox> Boxes() const {
        std::vector<SendBox> out;
        for (const auto& a : asked)
            out.push_back(a.box);
        return out;
    }
};

// The whole request as the page runs it: the device checked, the packs unpacked and
// the maps matched (on a worker in the program), then the questions.
SendRequestResult RunSendRequest(const Paths& paths, ScriptedSteps& steps, BusyReporter& report,
                                 const std::function<bool()>& cancelled = [] { return false; }) {
    // Without a device the request ends here with an empty result; nothing is unpacked and no
    // folder is made.
    if (!SendDeviceConnected(steps))
        return {};
    // The target carries the scripted temp folder, settings and support flag, so each scripted
    // value reaches the preparation.
    const SendTarget target{steps.temp, "KX-TEST", steps.settings, steps.supported, steps.temp};
    // PrepareSend runs first, reporting progress and polling cancelled while it unpacks and
    // matches. Its result then drives the questions through steps.
    return FinishSendRequest(PrepareSend(paths, target, report, cancelled), steps);
}

// Overload for tests that do not look at progress; the report is thrown away.
SendRequestResult RunSendRequest(const Paths& paths, ScriptedSteps& steps) {
    kxtest::RecordingReport report;
    return RunSendRequest(paths, steps, report);
}

class SendRequestTest : public ::testing::Test {
protected:
    // Each test gets its own temp folder below its TempDir. It may not exist until a request makes
    // one, which FoldersLeft allows for.
    void SetUp() override { steps.temp = (dir / "storage-temp").string(); }
    void Run(const Paths& paths) {
        RunSendRequest(paths, steps, report);
        // An answer left over means a question the test scripted was never asked.
        EXPECT_TRUE(steps.answers.empty()) << "answers left";
    }
    // The progress texts the preparation showed, in order, without repeats.
    static std::vector<std::string> ProgressTexts(const kxtest::RecordingReport& report) {
        std::vector<std::string> out;
        for (const auto& line : report.lines()) {
            // Drops the last space-separated field, for example "progress: Unpacking p.ptp 3"
            // becomes "progress: Unpacking p.ptp". Consecutive equal texts are then folded into
            // one.
            const std::string text = line.substr(0, line.rfind(' '));
            if (out.empty() || out.back() != text)
                out.push_back(text);
        }
        return out;
    }
    // The map is tied to the vehicle given. The default "ABC" matches the settings the match tests
    // use.
    std::string Map(const std::string& name, const std::string& vehicle = "ABC") {
        return dir.write("pc/" + name, kxtest::SmallMap(vehicle)).string();
    }
    // Each named map in the pack carries its own vehicle, so one pack can hold maps that fit and
    // maps that do not.
    std::string Pack(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        sim::MapPackWriter w;
        for (const auto& [n, v] : files)
            w.File(n, kxtest::SmallMap(v));
        return dir.write("pc/" + name, w.Finish()).string();
    }
    // The request folders left below the program's temp folder.
    size_t FoldersLeft() const {
        if (!fs::exists(steps.temp))
            return 0;
        // Counts the direct entries of the temp folder; each request makes one folder there.
        return static_cast<size_t>(std::distance(fs::directory_iterator(steps.temp), fs::directory_iterator()));
    }
    // Compares by file name only, because unpacked maps sit in a generated request folder.
    static std::set<std::string> Names(const Paths& paths) {
        std::set<std::string> out;
        for (const auto& p : paths)
            out.insert(fs::path(p).filename().string());
        return out;
    }
    kxtest::TempDir dir;
    ScriptedSteps steps;
    kxtest::RecordingReport report;
};

TEST_F(SendRequestTest, NoDevice) {
    steps.connected = false;
    Run({Map("a.ptm")});
    ASSERT_EQ(steps.Boxes(), std::vector<SendBox>{SendBox::NotConnected});
    EXPECT_EQ(steps.asked[0].text, "Please connect to an Kestrix first.");
    EXPECT_STREQ(SendBoxCaption(SendBox::NotConnected), "Kestrix File Copy Error");
    EXPECT_FALSE(steps.started);
}

TEST_F(SendRequestTest, ConfirmedSendReachesTheWorkerInItsOwnFolder) {
    // The ROM is not a map but still counts toward the "2 file(s)" in the question.
    const auto a = Map("a.ptm"), rom = dir.write("pc/ecu.ROM", "rom").string();
    steps.answers = {SendAnswer::Yes};
    Run({a, rom});
    ASSERT_EQ(steps.Boxes(), std::vector<SendBox>{SendBox::ConfirmCopy});
    EXPECT_EQ(steps.asked[0].text, "Are you sure you want to copy these 2 file(s) to the Kestrix?");
    ASSERT_TRUE(steps.started);
    EXPECT_EQ(steps.sent, (Paths{a, rom}));
    // The folder is the request's own, below the program's temp folder, for the worker to remove.
    EXPECT_EQ(fs::path(steps.sendFolder).parent_path(), fs::path(steps.temp));
    EXPECT_TRUE(fs::is_directory(steps.sendFolder));
    // Only the owner may read, write and enter the folder; group and others get nothing.
    EXPECT_EQ(fs::status(steps.sendFolder).permissions() & fs::perms::all, fs::perms::owner_all);

    // No to the final question: nothing sent, the folder gone.
    ScriptedSteps second;
    second.temp = steps.temp;
    second.answers = {SendAnswer::No};
    RunSendRequest(Paths{a}, second);
    EXPECT_FALSE(second.started);
    EXPECT_EQ(FoldersLeft(), 1u);  // only the first request's
}

TEST_F(SendRequestTest, ExistingFilesAskToOverwriteWithEachAnswer) {
    const auto a = Map("a.ptm"), c = Map("c.ptm");
    // Of the two files sent, only a.ptm is already on the device, giving "1 Files" to overwrite
    // and 1 to copy. b.ptm is on the device but not sent, so it does not count.
    steps.deviceFiles = {"maps/a.ptm", "maps/b.ptm"};
    const struct {
        SendAnswer answer;
        bool started;
        Paths sent;
        bool confirmAsked;
    } cases[] = {
        {SendAnswer::Yes, true, {a, c}, true},
        {SendAnswer::No, true, {c}, true},
        {SendAnswer::Cancel, false, {}, false},
    };
    for (const auto& k : cases) {
        // Each case starts from the shared setup, keeping the device files, with fresh answers and
        // records.
        ScriptedSteps s = steps;
        s.answers = {k.answer};
        // Yes and No both lead on to the final question, answered Yes here; Cancel ends the
        // request before it.
        if (k.confirmAsked)
            s.answers.push_back(SendAnswer::Yes);
        RunSendRequest(Paths{a, c}, s);
        ASSERT_FALSE(s.asked.empty());
        EXPECT_EQ(s.asked[0].box, SendBox::ReplaceFiles);
        EXPECT_EQ(s.asked[0].text,
                  "This operation will overwrite 1 Files.\n Would you like to overwrite those files (yes) Only copy 1 "
                  "non-overwritting files (no) or cancel the operation (cancel)");
        EXPECT_EQ(s.asked.size(), k.confirmAsked ? 2u : 1u);
        if (k.confirmAsked) {
            EXPECT_EQ(s.asked[1].text, "Are you sure you want to copy these " + std::to_string(k.sent.size()) +
                                           " file(s) to the Kestrix?");
        }
        EXPECT_EQ(s.started, k.started);
        EXPECT_EQ(s.sent, k.sent);
    }
    // Yes and No both started a send (No with c alone), so two folders remain.
    EXPECT_EQ(FoldersLeft(), 2u);  // the two started sends keep theirs for their workers
}

TEST_F(SendRequestTest, OneHundredFilesPassAndOneHundredAndOneAreRefused) {
    steps.confirm = false;
    Paths files;
    // 101 small log files. The first 100 are sent alone, then all 101 in a second request.
    for (int i = 0; i < 101; ++i)
        files.push_back(dir.write("pc/log" + std::to_string(i) + ".log", "x").string());
    Run(Paths(files.begin(), files.begin() + 100));
    EXPECT_TRUE(steps.asked.empty());
    EXPECT_EQ(steps.sent.size(), 100u);
    ScriptedSteps s;
    s.temp = steps.temp;
    s.confirm = false;
    RunSendRequest(files, s);
    ASSERT_EQ(s.Boxes(), std::vector<SendBox>{SendBox::TooManyFiles});
    EXPECT_EQ(s.asked[0].text, "Too many files selected to copy. 100 is the maximum");
    EXPECT_FALSE(s.started);
}

TEST_F(SendRequestTest, TheVehicleMatchFiltersOnlyRequestsOfPacksAlone) {
    // With these settings the maps in a pack are matched against vehicle "ABC".
    steps.settings.ecuInstallState = 1;
    steps.settings.vehicleId = "ABC";
    steps.confirm = false;
    const auto pack = Pack("p.ptp", {{"fits.ptm", "ABC"}, {"other.ptm", "XYZ"}});
    Run({pack});
    ASSERT_TRUE(steps.started);
    EXPECT_EQ(Names(steps.sent), (std::set<std::string>{"fits.ptm"}));
    // The unpacked files are in this request's own folder.
    EXPECT_EQ(steps.sent[0].rfind(steps.sendFolder + "/", 0), 0u) << steps.sent[0];

    // A pack with a map: everything is sent, the map of another vehicle too.
    ScriptedSteps mixed = steps;
    mixed.started = false;
    RunSendRequest(Paths{pack, Map("mine.ptm", "XYZ")}, mixed);
    ASSERT_TRUE(mixed.started);
    EXPECT_EQ(Names(mixed.sent), (std::set<std::string>{"fits.ptm", "other.ptm", "mine.ptm"}));
    // Each request gets a folder of its own.
    EXPECT_NE(mixed.sendFolder, steps.sendFolder);

    // Packs alone where nothing fits: nothing goes, the user is told so, and the
    // folder goes.
    const size_t before = FoldersLeft();
    ScriptedSteps none = steps;
    none.started = false;
    none.asked.clear();
    none.settings.vehicleId = "QQQ";
    RunSendRequest(Paths{pack}, none);
    EXPECT_FALSE(none.started);
    ASSERT_EQ(none.Boxes(), std::vector<SendBox>{SendBox::NothingLeft});
    EXPECT_EQ(none.asked[0].text, "No maps matching the Kestrix vehicle could be found. No maps were copied.");
    EXPECT_EQ(FoldersLeft(), before);
}

TEST_F(SendRequestTest, AFailedPackIsNamedAndTheRestStillGoes) {
    steps.confirm = false;
    const auto good = Pack("good.ptp", {{"g.ptm", "ABC"}});
    // 700 bytes of 'x' are not a valid pack, and the box reports a damaged archive header for
    // them.
    const auto bad = dir.write("pc/broken.ptp", std::string(700, 'x')).string();
    Run({bad, good});
    ASSERT_FALSE(steps.asked.empty());
    EXPECT_EQ(steps.asked[0].box, SendBox::PacksFailed);
    EXPECT_EQ(steps.asked[0].text, "The following files failed to unpack:\nbroken.ptp\nPlease try again.\n\n"
                                   "Left out of the map packs:\nbroken.ptp: damaged archive header");
    EXPECT_EQ(Names(steps.sent), (std::set<std::string>{"g.ptm"}));

    // A pack cut short inside its second map: the first goes, the box names what did not.
    sim::MapPackWriter cut;
    // Dropping the last 2000 bytes of the pack cuts into the second map's 4000 bytes of padding
    // and leaves the first map whole, as the expected text confirms.
    cut.File("first.ptm", kxtest::SmallMap("ABC")).File("second.ptm", kxtest::SmallMap("ABC") + std::string(4000, 'm'));
    const auto half = dir.write("pc/half.ptp", cut.Bytes().substr(0, cut.Bytes().size() - 2000)).string();
    ScriptedSteps halfWay;
    halfWay.temp = steps.temp;
    halfWay.confirm = false;
    RunSendRequest(Paths{half}, halfWay);
    ASSERT_EQ(halfWay.Boxes(), std::vector<SendBox>{SendBox::PacksFailed});
    EXPECT_EQ(halfWay.asked[0].text,
              "Left out of the map packs:\nhalf.ptp: second.ptm: the pack ends inside this file\n"
              "half.ptp: the pack is cut short");
    EXPECT_EQ(Names(halfWay.sent), (std::set<std::string>{"first.ptm"}));

    // Only failed packs: the box, then nothing left.
    ScriptedSteps alone;
    alone.temp = steps.temp;
    RunSendRequest(Paths{bad}, alone);
    EXPECT_EQ(alone.Boxes(), (std::vector<SendBox>{SendBox::PacksFailed, SendBox::NothingLeft}));
    EXPECT_EQ(alone.asked[1].text, "No maps matching the Kestrix vehicle could be found. No maps were copied.");
    EXPECT_FALSE(alone.started);
}

TEST_F(SendRequestTest, ImagesBecomeTheStartupScreen) {
    // The upper-case .PNG extension is still taken as an image.
    const auto png = dir.write("pc/car.PNG", "png").string();
    const auto fb = dir.write("pc/own.fb", "fb").string();
    const auto a = Map("a.ptm");
    const struct {
        const char* name;
        bool confirm;
        bool supported;
        bool convertWorks;
        std::deque<SendAnswer> answers;
        std::vector<SendBox> boxes;
        size_t converted;
        bool screenSent;
    } cases[] = {
        {"asked, yes", true, true, true, {SendAnswer::Yes}, {SendBox::StartupScreen}, 1, true},
        // No skips the image, and the final question does not follow either.
        {"asked, no", true, true, true, {SendAnswer::No}, {SendBox::StartupScreen}, 0, false},
        {"not asked", false, true, true, {}, {}, 1, true},
        {"not supported", true, false, true, {SendAnswer::Yes}, {SendBox::StartupScreen, SendBox::ConfirmCopy}, 0,
         false},
        {"conversion fails", false, true, false, {}, {}, 1, false},
    };
    for (const auto& k : cases) {
        ScriptedSteps s;
        s.temp = steps.temp;
        s.confirm = k.confirm;
        s.supported = k.supported;
        s.convertWorks = k.convertWorks;
        s.answers = k.answers;
        // The image comes first in the list, yet the converted screen is expected after the other
        // files.
        RunSendRequest(Paths{png, a, fb}, s);
        EXPECT_EQ(s.Boxes(), k.boxes) << k.name;
        EXPECT_EQ(s.converted.size(), k.converted) << k.name;
        // The image itself never goes; the .fb is sent as it is; the converted screen last.
        Paths expected{a, fb};
        if (k.screenSent)
            expected.push_back(s.sendFolder + "/startup_screen.fb");
        EXPECT_EQ(s.sent, expected) << k.name;
    }
}

TEST_F(SendRequestTest, InvalidNamesAreRefusedOneBoxEachEvenAfterNo) {
    // On Linux a backslash is an ordinary file-name character, so this file can exist; the request
    // still refuses it.
    const auto odd = dir.write("pc/a*b`.ptm", "m").string();
    const auto slash = dir.write("pc/x\\y.ptm", "m").string();
    // No to the final question; the invalid-name boxes come after it all the same, one for each
    // refused file.
    steps.answers = {SendAnswer::No};
    Run({odd, Map("fine.ptm"), slash});
    ASSERT_EQ(steps.Boxes(),
              (std::vector<SendBox>{SendBox::ConfirmCopy, SendBox::InvalidName, SendBox::InvalidName}));
    // The found characters sit between spaces in the text, in table order: "*" before "`" even
    // though the name has them the other way round.
    EXPECT_EQ(steps.asked[1].text,
              "File name contains invalid characters. Remove \" *` \" characters from the file name to transfer "
              "this map.");
    EXPECT_EQ(steps.asked[2].text,
              "File name contains invalid characters. Remove \" \\ \" characters from the file name to transfer "
              "this map.");
    EXPECT_FALSE(steps.started);
    // After No the request folder is removed, so none is left.
    EXPECT_EQ(FoldersLeft(), 0u);
}

// The preparation reads the maps only where the match decides what is sent (packs
// alone); its progress shows each pack and then the maps being read. Maps given
// directly go as they are, so none is read before the count refuses 101 of them.
TEST_F(SendRequestTest, MapsAreReadOnlyWhereTheMatchDecides) {
    steps.confirm = false;
    steps.settings.ecuInstallState = 1;
    steps.settings.vehicleId = "ABC";
    const auto pack = Pack("p.ptp", {{"fits.ptm", "ABC"}, {"other.ptm", "XYZ"}});
    // Expected texts after ProgressTexts has stripped the trailing number from each line.
    const std::string unpacking = "progress: Unpacking p.ptp";
    const std::string verifying = std::string("progress: ") + kVerifyingBusyText;
    Paths direct;
    for (int i = 0; i < 101; ++i)
        direct.push_back(Map("m" + std::to_string(i) + ".ptm", "XYZ"));
    Paths mixed{pack, direct[0]};
    // In "a pack and a map", all three maps go and no verifying line appears. In "101 maps", there
    // is no progress at all before TooManyFiles.
    const struct {
        const char* name;
        Paths given;
        std::vector<std::string> progress;
        std::vector<SendBox> boxes;
        size_t sent;
    } cases[] = {
        {"packs alone", {pack}, {unpacking, verifying}, {}, 1},
        {"a pack and a map", mixed, {unpacking}, {}, 3},
        {"101 maps", direct, {}, {SendBox::TooManyFiles}, 0},
    };
    for (const auto& k : cases) {
        ScriptedSteps s = steps;
        kxtest::RecordingReport r;
        RunSendRequest(k.given, s, r);
        EXPECT_EQ(ProgressTexts(r), k.progress) << k.name;
        EXPECT_EQ(s.Boxes(), k.boxes) << k.name;
        EXPECT_EQ(s.sent.size(), k.sent) << k.name;
    }
}

// Cancel while the packs are unpacked, or while their maps are read: nothing is asked,
// nothing sent, and nothing of the request is left in the program's temp folder.
TEST_F(SendRequestTest, CancelEndsThePreparationAndLeavesNothing) {
    // 200 maps give enough progress lines for each cancel condition to fire part way through.
    sim::MapPackWriter w;
    for (int i = 0; i < 200; ++i)
        w.File("m" + std::to_string(i) + ".ptm", kxtest::SmallMap("ABC"));
    const auto pack = dir.write("pc/big.ptp", w.Finish()).string();
    const std::string verifying = std::string("progress: ") + kVerifyingBusyText;
    // True once any line starts with the verifying text, that is, once map reading has begun.
    auto matching = [&](const kxtest::RecordingReport& r) {
        const auto lines = r.lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(verifying, 0) == 0; });
    };
    // "while unpacking" cancels once three report lines exist, before any verifying line. "while
    // matching" cancels at the first verifying line.
    const struct {
        const char* name;
        std::function<bool(const kxtest::RecordingReport&)> cancelWhen;
        bool matched;
    } cases[] = {
        {"while unpacking", [](const kxtest::RecordingReport& r) { return r.lines().size() >= 3; }, false},
        {"while matching", matching, true},
    };
    for (const auto& k : cases) {
        ScriptedSteps s = steps;
        kxtest::RecordingReport r;
        // The cancel check reads the same report the preparation writes to, so it reacts to
        // progress already shown.
        const auto result = RunSendRequest({pack}, s, r, [&] { return k.cancelWhen(r); });
        EXPECT_FALSE(result.started) << k.name;
        EXPECT_TRUE(s.asked.empty()) << k.name;
        // Exactly one discard, for this request's folder.
        EXPECT_EQ(s.discarded.size(), 1u) << k.name;
        EXPECT_EQ(matching(r), k.matched) << k.name;
        EXPECT_EQ(FoldersLeft(), 0u) << k.name;
    }
}

// Only the last path part is checked. Each bad character is listed once, in the table's order, so
// "a`b*c" gives "*`" and repeated "<" gives one "<".
TEST(FindInvalidFileNameChars, FindsEachCharacterOnceInTableOrderInTheNameOnly) {
    const struct {
        const char* path;
        const char* found;
    } cases[] = {
        {"/home/u/stage1.ptm", ""},
        {"/home/u/a`b*c.ptm", "*`"},
        {"/home/u/<>:\"|?*`<<.ptm", "<>:\"|?*`"},
        {"/home/u:x/<d>/ok.ptm", ""},  // folders may hold anything
        {"/home/u/back\\slash.ptm", "\\"},
        {"plain?.ptm", "?"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(FindInvalidFileNameChars(k.path), k.found) << k.path;
}

}  // namespace SendRequest_test
