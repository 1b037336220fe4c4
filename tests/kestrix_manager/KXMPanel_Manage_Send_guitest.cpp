// Files sent to the Kestrix from the Manage page of the main window against the
// simulator process: drops of maps, packs and images on the device list, the questions
// on the way (scripted), and what arrives in the simulator's folders byte for byte.
#include "tests/kestrix_manager/LeftOutBox.h"
#include "tests/kestrix_manager/ManagePageFixture.h"
#include "tests/kestrix_manager/ScriptedPagePrompts.h"
#include "tests/maps/HostilePackHome.h"
#include "tests/support/PictureBytes.h"

#include "kestrix_manager/manage/MapPackUnpack.h"
#include "kestrix_manager/KXMProgressWindow.h"
#include "kestrix_manager/shell/ShellStorage.h"

#include "kestrix_manager/manage/PagePause.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "tests/support/MapPacks.h"
#include "tests/support/gui/MainLoopProbe.h"
#include "sim/MapPackWriter.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dnd.h>
#include <wx/image.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace KXMPanel_Manage_Send_guitest {

using namespace kxtest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SendTest : public ManagePageTest {
protected:
    void SetUp() override {
        ManagePageTest::SetUp();
        auto owned = std::make_unique<ShootingPrompts>();
        prompts = owned.get();
        previous = SetPagePrompts(std::move(owned));
        SetPagePause([](std::chrono::milliseconds) {});
    }
    void TearDown() override {
        EXPECT_TRUE(prompts->answers.empty()) << "answers left";
        SetPagePrompts(std::move(previous));
        SetPagePause(nullptr);
        ManagePageTest::TearDown();
    }

    // Drops the paths on the device list as the user does: true when the list took them.
    bool DropOnly(const std::vector<std::string>& paths) {
        auto* target = dynamic_cast<wxFileDropTarget*>(List()->GetDropTarget());
        EXPECT_TRUE(target);
        if (!target)
            return false;
        wxArrayString dropped;
        for (const auto& p : paths)
            dropped.Add(wxString::FromUTF8(p));
        return target->OnDropFiles(0, 0, dropped);
    }
    // Drops the paths and waits until the send request has asked its questions and, when
    // it sends, its send worker has ended; when it does not, its files are removed.
    bool Drop(const std::vector<std::string>& paths) {
        const bool taken = DropOnly(paths);
        EXPECT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning(); },
                              std::chrono::seconds(60)));
        return taken;
    }
    // What a refused drop queued has run, and no listing follows: a send it began would
    // have ended in one.
    void SettleAfterRefusedDrop() {
        ASSERT_TRUE(WaitForQuietLoop());
        ASSERT_TRUE(PumpUntil([&] { return !page->IsListingRunning() && !frame->IsBusy(); }));
        ASSERT_TRUE(WaitForQuietLoop());
    }
    // The send ran: the device listed again after it.
    bool SendEnded(int fills) { return WaitForFill(fills); }

    std::vector<std::string> Captions() const {
        std::vector<std::string> out;
        for (const auto& q : prompts->asked)
            out.push_back(q.caption);
        return out;
    }
    std::string Pc(const std::string& name, const std::string& bytes) { return temp.write("pc/" + name, bytes).string(); }
    std::string Device(const std::string& devicePath) const { return TempDir::read(deviceFolder / devicePath); }

    // A solid picture file of the given size.
    std::string Picture(const std::string& name, int w, int h, unsigned char r, unsigned char g, unsigned char b,
                        wxBitmapType type = wxBITMAP_TYPE_PNG) {
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), r, g, b);
        const std::string path = (temp.path() / "pc" / name).string();
        fs::create_directories(temp.path() / "pc");
        EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), type));
        return path;
    }

    ShootingPrompts* prompts = nullptr;
    std::unique_ptr<KXMPagePrompts> previous;
};

// A dropped map is sent after its question and listed; the status bar no longer tells
// the outcome of what came before the send (a save).
TEST_F(SendTest, ADroppedMapLandsInTheMapFolderAfterTheQuestionAndIsListed) {
    StartSimulator({"--seed", "maps:2"});
    Start();
    const wxString saved = "Saved 3 files to " + wxString::FromUTF8(temp.str()) + ".";
    SendUiEvent(frame, EVT_MAIN_STATUS_TEXT, saved, -1);
    const std::string map = Pc("Stage1 Tune.ptm", SmallMap("ABC"));
    prompts->answers = {wxID_YES};
    prompts->shootCaption = "Confirm File Copy";
    prompts->shotName = "send_confirm_copy_box";
    EXPECT_TRUE(Drop({map}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Confirm File Copy"});
    EXPECT_EQ(prompts->asked[0].message, "Are you sure you want to copy these 1 file(s) to the Kestrix?");
    EXPECT_EQ(prompts->asked[0].style, wxICON_QUESTION | wxYES | wxNO);
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(Device("maps/Stage1 Tune.ptm"), TempDir::read(map));
    EXPECT_EQ(Names(), (std::multiset<std::string>{"Customer_map_0001.ptm", "Customer_map_0002.ptm",
                                                   "Stage1 Tune.ptm"}));
    EXPECT_NE(frame->GetRememberedStatusText().utf8_string(), saved.utf8_string());
    SaveScreenshot("send_map_listed");
    ASSERT_EQ(prompts->shots.size(), 1u);
    EXPECT_FALSE(prompts->shots[0].empty());
    // Nothing of the request is left in the program's temp folder.
    const fs::path tempFolder = fs::path(kxm::StorageFolderPath()) / "temp";
    EXPECT_TRUE(!fs::exists(tempFolder) || fs::is_empty(tempFolder));
}

TEST_F(SendTest, ExistingFilesAreReplacedOnlyWhenTheUserSaysSo) {
    fs::create_directories(deviceFolder / "maps");
    std::ofstream(deviceFolder / "maps" / "a.ptm") << "device's own";
    StartSimulator({});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string a = Pc("a.ptm", SmallMap("ABC", 1)), c = Pc("c.ptm", SmallMap("ABC", 2));
    // No: only the file not on the device goes.
    prompts->answers = {wxID_NO};
    prompts->shootCaption = "Confirm File Replace";
    prompts->shotName = "send_replace_box";
    EXPECT_TRUE(Drop({a, c}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Confirm File Replace"});
    EXPECT_EQ(prompts->asked[0].message,
              "This operation will overwrite 1 Files.\n Would you like to overwrite those files (yes) Only copy 1 "
              "non-overwritting files (no) or cancel the operation (cancel)");
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(Device("maps/a.ptm"), "device's own");
    EXPECT_EQ(Device("maps/c.ptm"), TempDir::read(c));
    // Cancel: nothing at all.
    prompts->asked.clear();
    prompts->answers = {wxID_CANCEL};
    const std::string d = Pc("d.ptm", SmallMap("ABC", 3));
    EXPECT_TRUE(Drop({a, d}));
    SettleAfterRefusedDrop();
    EXPECT_EQ(page->DeviceListFillCount(), 2);
    EXPECT_FALSE(fs::exists(deviceFolder / "maps" / "d.ptm"));
    // Yes: both, the device's file replaced.
    prompts->asked.clear();
    prompts->answers = {wxID_YES};
    EXPECT_TRUE(Drop({a, d}));
    ASSERT_TRUE(SendEnded(3));
    EXPECT_EQ(Device("maps/a.ptm"), TempDir::read(a));
    EXPECT_EQ(Device("maps/d.ptm"), TempDir::read(d));
}

TEST_F(SendTest, PacksAloneAreMatchedToTheVehicleAndPacksWithMapsAreNot) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string fits = SmallMap("ABC", 4), other = SmallMap("XYZ", 5);
    const std::string pack = Pc("bundle.ptp", sim::MapPackWriter().File("fits.ptm", fits).File("other.ptm", other).Finish());
    EXPECT_TRUE(Drop({pack}));
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{"fits.ptm"});
    EXPECT_EQ(Device("maps/fits.ptm"), fits);

    const std::string mine = Pc("mine.ptm", SmallMap("QQQ", 6));
    prompts->answers = {wxID_YES};  // fits.ptm is on the device now
    EXPECT_TRUE(Drop({pack, mine}));
    ASSERT_TRUE(SendEnded(3));
    EXPECT_EQ(DeviceNames({"maps"}), (std::multiset<std::string>{"fits.ptm", "other.ptm", "mine.ptm"}));
    EXPECT_EQ(Device("maps/other.ptm"), other);
    EXPECT_TRUE(prompts->asked.size() == 1u && prompts->asked[0].caption == "Confirm File Replace");
}

// Packs alone of which no map fits the device's vehicle: nothing is sent, and the user
// is told so rather than nothing.
TEST_F(SendTest, PacksWhoseMapsAllMissTheVehicleSayNothingWasCopied) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string pack =
        Pc("other.ptp", sim::MapPackWriter().File("x.ptm", SmallMap("XYZ", 7)).File("q.ptm", SmallMap("QQQ", 8)).Finish());
    prompts->answers = {wxID_OK};
    EXPECT_TRUE(Drop({pack}));
    EXPECT_EQ(Captions(), std::vector<std::string>{"Kestrix Manager"});
    EXPECT_EQ(prompts->asked[0].message, "No maps matching the Kestrix vehicle could be found. No maps were copied.");
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{});
}

// Packs whose entries climb out through a ".." that a NUL cuts short (one to four
// levels: the fourth reaches the program's data folder, the third its settings file),
// hold control bytes or go through links: unpacked for a send, before any question,
// nothing around the send's own folder changes, and one box names each entry left out.
TEST_F(SendTest, PackEntriesThatLeadOutChangeNothingAroundTheSendAndAreNamed) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const fs::path storage = kxm::StorageFolderPath();
    const std::string settings = TempDir::read(storage / "KXMSettings.cfg");
    const HostilePackHome::State before = HostilePackHome::Snapshot(storage.parent_path());
    const auto packs = HostilePackHome::NamePacks("KXMSettings.cfg");
    const std::size_t half = packs.size() / 2;
    for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, half}, {half, packs.size()}}) {
        prompts->asked.clear();
        prompts->answers = {wxID_OK, wxID_OK};
        if (from == 0) {
            prompts->shootCaption = "Kestrix Manager Error";
            prompts->shotName = "send_refused_entries";
        }
        std::vector<std::string> paths;
        for (std::size_t i = from; i < to; ++i)
            paths.push_back(Pc(packs[i].file, packs[i].bytes));
        EXPECT_TRUE(Drop(paths));
        // The good files are no maps of the vehicle: nothing is left to send.
        ASSERT_EQ(Captions(), (std::vector<std::string>{"Kestrix Manager Error", "Kestrix Manager"}));
        // Each pack's good file "ok.ptm" is the first one's; the others are named too.
        const std::string& box = prompts->asked[0].message;
        EXPECT_EQ(box.rfind("Left out of the map packs:\n", 0), 0u) << box;
        std::string leftOut;
        for (const auto& line : LeftOutOfPacks(box))
            leftOut += line + "\n";
        for (std::size_t i = from; i < to; ++i)
            EXPECT_NE(leftOut.find(packs[i].file + ": " + packs[i].shown + ": "), std::string::npos) << leftOut;
    }
    EXPECT_EQ(prompts->shots.size(), 1u);
    EXPECT_EQ(TempDir::read(storage / "KXMSettings.cfg"), settings);
    // Only the run log and the list of what was left out grow; the sends' own folders
    // in the temporary folder are gone.
    auto withoutLog = [](HostilePackHome::State state) {
        state.erase(std::string("KXManager/") + kxm::kRunLogFileName);
        state.erase(std::string("KXManager/") + manage::kLeftOutListName);
        return state;
    };
    EXPECT_EQ(HostilePackHome::Changes(withoutLog(before), withoutLog(HostilePackHome::Snapshot(storage.parent_path())),
                                       {}),
              std::vector<std::string>{});
}

// Packs with an entry that must not be written where its name says (a name that leads
// out, an absolute name, a link out, a hard link, a device, a name no file system takes,
// an extended header over the reader's bound), each beside the good map "ok.ptm"; the
// hostile entries hold maps of the vehicle, so any that got through would be sent. Each
// pack, sent: the box names the pack, the entry and why it was left out, only ok.ptm
// reaches the device, nothing around the send's own folder changes, and the temporary
// folder is empty once the send has ended.
TEST_F(SendTest, HostileEntriesOfASentPackAreLeftOutAndNamedAndOnlyTheGoodMapIsSent) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const fs::path storage = kxm::StorageFolderPath();
    const fs::path tempFolder = storage / "temp";
    const auto withoutLog = [](HostilePackHome::State state) {
        state.erase(std::string("KXManager/") + kxm::kRunLogFileName);
        return state;
    };
    const HostilePackHome::State before = withoutLog(HostilePackHome::Snapshot(storage.parent_path()));
    const HostilePackHome::State deviceBefore = HostilePackHome::Snapshot(deviceFolder);
    const std::set<std::string> outside{"/tmp/escape.ptm", "/" + std::string(120, 'e') + ".ptm"};
    std::set<std::string> outsideBefore;
    for (const std::string& path : outside)
        if (fs::exists(fs::symlink_status(path)))
            outsideBefore.insert(path);
    const std::string hostileMap = SmallMap("ABC", 9);
    int sent = 0;
    for (const auto& c : HostilePackHome::HostileEntries()) {
        SCOPED_TRACE(c.name);
        sim::MapPackWriter w;
        c.add(w, hostileMap);
        const std::string good = SmallMap("ABC", 10 + sent);
        const std::string pack = Pc("hostile.ptp", w.File("ok.ptm", good).Finish());
        prompts->asked.clear();
        // The box of what was left out; then, once the device holds ok.ptm, its replacing.
        prompts->answers = sent == 0 ? std::deque<int>{wxID_OK} : std::deque<int>{wxID_OK, wxID_YES};
        EXPECT_TRUE(Drop({pack}));
        ASSERT_TRUE(SendEnded(2 + sent));
        ++sent;
        ASSERT_FALSE(Captions().empty());
        EXPECT_EQ(Captions()[0], "Kestrix Manager Error");
        const std::string& box = prompts->asked[0].message;
        EXPECT_EQ(box.rfind("Left out of the map packs:\nhostile.ptp: ", 0), 0u) << box;
        // "<pack>: <entry>: <why>"
        const std::string line = box.substr(box.find('\n') + 1);
        EXPECT_NE(line.find(": ", std::string("hostile.ptp: ").size()), std::string::npos) << box;
        EXPECT_EQ(HostilePackHome::Changes(deviceBefore, HostilePackHome::Snapshot(deviceFolder), {"maps/ok.ptm/"}),
                  std::vector<std::string>{});
        EXPECT_TRUE(Device("maps/ok.ptm") == good);
        EXPECT_TRUE(PumpUntil([&] { return !page->IsSendCheckRunning() && (!fs::exists(tempFolder) || fs::is_empty(tempFolder)); }))
            << "the send's temporary folder stayed";
        EXPECT_EQ(HostilePackHome::Changes(before, withoutLog(HostilePackHome::Snapshot(storage.parent_path())), {}),
                  std::vector<std::string>{});
        for (const std::string& path : outside)
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), outsideBefore.count(path) == 1) << path;
    }
}

// A pack whose names clash: a file named as a folder the pack made, a file placed
// below a name that is a file, and a long name that names a file again. The entry that
// came first is sent; the clashing one is left out and named with why, and the
// temporary folder is empty once the send ends.
TEST_F(SendTest, ASentPacksClashingNamesSendTheFirstAndNameTheOther) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const fs::path tempFolder = fs::path(kxm::StorageFolderPath()) / "temp";
    const std::string in = SmallMap("ABC", 1), file = SmallMap("ABC", 3);
    const std::string pack = Pc("clash.ptp", sim::MapPackWriter()
                                                 .File("sub/in.ptm", in)
                                                 .File("sub", SmallMap("ABC", 2))
                                                 .File("f.ptm", file)
                                                 .File("f.ptm/below.ptm", SmallMap("ABC", 4))
                                                 .LongName("f.ptm")
                                                 .File("short.ptm", SmallMap("ABC", 5))
                                                 .Finish());
    prompts->answers = {wxID_OK};
    EXPECT_TRUE(Drop({pack}));
    ASSERT_TRUE(SendEnded(2));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Kestrix Manager Error"});
    const std::string& box = prompts->asked[0].message;
    EXPECT_EQ(box.rfind("Left out of the map packs:\n", 0), 0u) << box;
    EXPECT_NE(box.find("\nclash.ptp: sub: "), std::string::npos) << box;
    EXPECT_NE(box.find("\nclash.ptp: f.ptm/below.ptm: "), std::string::npos) << box;
    EXPECT_NE(box.find("\nclash.ptp: f.ptm: an earlier entry of this name is kept"), std::string::npos) << box;
    EXPECT_EQ(DeviceNames({"maps"}), (std::multiset<std::string>{"in.ptm", "f.ptm"}));
    EXPECT_TRUE(Device("maps/in.ptm") == in);
    EXPECT_TRUE(Device("maps/f.ptm") == file);
    EXPECT_TRUE(PumpUntil([&] { return !page->IsSendCheckRunning() && (!fs::exists(tempFolder) || fs::is_empty(tempFolder)); }))
        << "the send's temporary folder stayed";
}

TEST_F(SendTest, OneHundredFilesGoAndOneHundredAndOneAreRefused) {
    StartSimulator({"--profile", "v3"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    std::vector<std::string> logs;
    for (int i = 0; i < 101; ++i)
        logs.push_back(Pc("run" + std::to_string(i) + ".csv", "t,v\n" + std::to_string(i) + "\n"));
    prompts->answers = {wxID_OK};
    EXPECT_TRUE(Drop(logs));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Kestrix File Copy Error"});
    EXPECT_EQ(prompts->asked[0].message, "Too many files selected to copy. 100 is the maximum");
    SettleAfterRefusedDrop();
    EXPECT_FALSE(fs::exists(deviceFolder / "datalog" / "run0.csv"));
    logs.pop_back();
    EXPECT_TRUE(Drop(logs));
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(DeviceNames({"datalog"}).size(), 100u);
    EXPECT_EQ(Device("datalog/run99.csv"), "t,v\n99\n");
}

TEST_F(SendTest, AnImageBecomesTheStartupScreenAndAnFbFileGoesUnchanged) {
    StartSimulator({"--set", "features=0x480"});
    Start();
    const std::string picture = Picture("car.png", 320, 240, 255, 0, 0);
    const std::string own = Pc("own.fb", std::string(7, '\x5A'));
    prompts->answers = {wxID_YES};
    prompts->shootCaption = "Confirm startup screen";
    prompts->shotName = "send_startup_screen_box";
    // The preview, which follows the box, shows for real for its screenshot, then OK.
    std::string previewShot;
    wxString previewText;
    prompts->onShot = [&] {
        AnswerModalShown(wxID_OK, [&](wxDialog* dialog) {
            if (dialog->GetTitle() != "Kestrix startup screen")
                return;
            Pump(200ms);
            previewShot = SaveScreenshot("startup_screen_preview");
            if (auto* text = dialog->FindWindow("staticText"))
                previewText = text->GetLabel();
            EXPECT_EQ(dialog->GetSize(), wxSize(560, 475));
        });
    };
    EXPECT_TRUE(Drop({picture, own}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Confirm startup screen"});  // no final question after it
    EXPECT_EQ(prompts->asked[0].message, "Would you like to use this image for the Kestrix startup screen?");
    EXPECT_FALSE(previewShot.empty());
    previewText.Replace("\n", " ");  // wrapped to the dialog
    EXPECT_TRUE(previewText.Contains("Note: The image is not the optimal size")) << previewText;
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(DeviceNames({"images"}), (std::multiset<std::string>{"own.fb", "startup_screen.fb"}));
    EXPECT_EQ(Device("images/own.fb"), std::string(7, '\x5A'));
    // 240 x 180 of red placed 70 rows down on black.
    const std::string screen = Device("images/startup_screen.fb");
    ASSERT_EQ(screen.size(), 153600u);
    std::string expected;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x)
            expected += (y >= 70 && y < 250) ? std::string("\x00\xF8", 2) : std::string("\x00\x00", 2);
    EXPECT_TRUE(screen == expected);
}

// A large picture of each format the image chooser offers is read and fitted on the
// send's worker, before its question, with Cancel: pressed while the worker reads the
// file (the test holds the window until the worker has the file open, or is done with
// it, and presses Cancel before the window takes in anything more), nothing of it is
// kept, asked or sent. The same picture answered Yes becomes the screen shown in the
// preview and sent.
struct LargeImageForm {
    const char* extension;
    wxBitmapType type;
};

void PrintTo(const LargeImageForm& form, std::ostream* out) { *out << form.extension; }

class SendImageTest : public SendTest, public ::testing::WithParamInterface<LargeImageForm> {};

INSTANTIATE_TEST_SUITE_P(EveryFormat, SendImageTest,
                         ::testing::Values(LargeImageForm{"png", wxBITMAP_TYPE_PNG},
                                           LargeImageForm{"jpg", wxBITMAP_TYPE_JPEG},
                                           LargeImageForm{"gif", wxBITMAP_TYPE_GIF},
                                           LargeImageForm{"bmp", wxBITMAP_TYPE_BMP}),
                         [](const ::testing::TestParamInfo<LargeImageForm>& info) {
                             return std::string(info.param.extension);
                         });

// Whether this process has `path` open (a worker reading it).
bool HasOpen(const fs::path& path) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
        if (fs::read_symlink(it->path(), ec) == path)
            return true;
    return false;
}

// Cancel on the progress window, as the user presses it.
void PressCancel(KXMProgressWindow* progress) {
    wxCommandEvent cancel(wxEVT_BUTTON, progress->CancelButton()->GetId());
    cancel.SetEventObject(progress->CancelButton());
    progress->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
}

TEST_P(SendImageTest, ALargeImageIsReadOnAWorkerWithCancelAndTheResultIsShown) {
    StartSimulator({"--set", "features=0x480"});
    Start();
    KXMProgressWindow* progress = frame->GetProgressWindow();
    // Green on the left half, blue on the right: the fitted screen shows both, 240 x 160
    // placed 80 rows down.
    wxImage image(3000, 2000);
    image.SetRGB(wxRect(0, 0, 1500, 2000), 0, 255, 0);
    image.SetRGB(wxRect(1500, 0, 1500, 2000), 0, 0, 255);
    const std::string extension = GetParam().extension;
    const fs::path file = temp.path() / "pc" / ("wide." + extension);
    fs::create_directories(file.parent_path());
    if (!wxImage::FindHandler(GetParam().type))
        wxInitAllImageHandlers();
    // The toolkit writes no GIF of a picture without a palette: giflib writes it.
    if (GetParam().type == wxBITMAP_TYPE_GIF)
        temp.write("pc/wide.gif", kxtest::GifBytesOf(image.GetData(), 3000, 2000));
    else
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(file.string()), GetParam().type));
    ASSERT_GT(fs::file_size(file), 1000u);

    EXPECT_TRUE(DropOnly({file.string()}));
    ASSERT_TRUE(progress->IsCancelShown());
    while (!HasOpen(file) && page->IsSendCheckRunning())
        std::this_thread::yield();
    PressCancel(progress);
    // The connect's own checks may still hold the window on a busy machine: it is free
    // once they and the cancelled request have ended.
    EXPECT_TRUE(PumpUntil(
        [&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning() && !frame->IsBusy(); }));
    EXPECT_TRUE(prompts->asked.empty()) << prompts->asked.front().caption;
    // The request's own folder went with everything in it; nothing reached the device.
    const fs::path tempFolder = fs::path(kxm::StorageFolderPath()) / kxm::kTempFolderName;
    std::vector<std::string> left;
    std::error_code ec;
    for (fs::directory_iterator it(tempFolder, ec), end; !ec && it != end; it.increment(ec))
        left.push_back(it->path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_FALSE(fs::exists(deviceFolder / "images" / "startup_screen.fb"));

    prompts->answers = {wxID_YES};
    wxSize shown;
    AnswerModalShown(wxID_OK, [&](wxDialog* dialog) {
        if (dialog->GetTitle() != "Kestrix startup screen")
            return;
        for (wxWindow* child : dialog->GetChildren())
            if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child); bitmap && bitmap->GetBitmap().GetWidth() > 24)
                shown = bitmap->GetBitmap().GetSize();
    });
    EXPECT_TRUE(Drop({file.string()}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Confirm startup screen"});
    EXPECT_EQ(shown, wxSize(240, 320));
    ASSERT_TRUE(SendEnded(2));
    const std::string screen = Device("images/startup_screen.fb");
    ASSERT_EQ(screen.size(), 153600u);
    auto pixel = [&](int x, int y) {
        return static_cast<unsigned>(static_cast<unsigned char>(screen[(y * 240 + x) * 2])) |
               static_cast<unsigned>(static_cast<unsigned char>(screen[(y * 240 + x) * 2 + 1])) << 8;
    };
    EXPECT_EQ(pixel(10, 10), 0u);          // black above
    EXPECT_EQ(pixel(10, 100), 0x07E0u);    // green
    EXPECT_EQ(pixel(230, 230), 0x001Fu);   // blue
    EXPECT_EQ(pixel(230, 300), 0u);        // black below
}

TEST_F(SendTest, BadImagesAndDevicesWithoutTheFeatureSendNothingOfThem) {
    StartSimulator({"--set", "features=0x400"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string picture = Picture("car.png", 240, 320, 0, 0, 255);
    const std::string map = Pc("m.ptm", SmallMap("ABC"));
    prompts->answers = {wxID_OK};
    EXPECT_TRUE(Drop({picture, map}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Custom startup screen not supported"});
    EXPECT_EQ(prompts->asked[0].message, "Startup screen support requires a V3 Kestrix with supported firmware.");
    EXPECT_EQ(prompts->asked[0].style, wxOK | wxICON_INFORMATION);
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(DeviceNames({"maps", "images"}), std::multiset<std::string>{"m.ptm"});
}

TEST_F(SendTest, ImagesThatDoNotLoadAreRefusedAndThinOnesAreFitted) {
    StartSimulator({"--set", "features=0x480"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string broken = Pc("broken.jpg", "not a picture at all");
    prompts->answers = {wxID_OK};
    EXPECT_TRUE(Drop({broken}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Error loading image"});
    EXPECT_EQ(prompts->asked[0].message,
              "An error occurred trying to load the specified image. Please verify that the image file is not "
              "corrupt.");
    SettleAfterRefusedDrop();
    EXPECT_EQ(page->DeviceListFillCount(), 1);

    prompts->asked.clear();
    const std::string thin = Picture("thin.png", 1, 10000, 255, 255, 255);
    AnswerModal(wxID_OK);  // the preview
    EXPECT_TRUE(Drop({thin}));
    EXPECT_TRUE(prompts->asked.empty());
    ASSERT_TRUE(SendEnded(2));
    const std::string screen = Device("images/startup_screen.fb");
    ASSERT_EQ(screen.size(), 153600u);
    // One white column at x = 119 in every row.
    EXPECT_EQ(screen.substr(119 * 2, 2), "\xFF\xFF");
    EXPECT_EQ(screen.substr(319 * 480 + 119 * 2, 2), "\xFF\xFF");
    EXPECT_EQ(screen.substr(118 * 2, 2), std::string(2, '\0'));
}

// A named pipe handed over as the startup image (another start of the program given its
// name) is no picture: the request says so at once, and no reader waits for a writer.
TEST_F(SendTest, ANamedPipeHandedOverIsRefusedAtOnce) {
    StartSimulator({"--set", "features=0x480"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const fs::path fifo = temp.path() / "pc" / "fifo.png";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    prompts->answers = {wxID_OK};
    PostUiEvent(frame, EVT_MAIN_OPEN_FILE, wxString::FromUTF8(fifo.string()), -1);
    const bool ended = PumpUntil(
        [&] { return !prompts->asked.empty() && !page->IsSendRequestActive() && !page->IsSendCheckRunning(); },
        std::chrono::seconds(30));
    // A reader left waiting in the pipe's open is let go, so that the test can end.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        close(writer);
    EXPECT_LT(writer, 0) << "a reader waited for the pipe's writer";
    ASSERT_TRUE(ended || PumpUntil([&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning(); }));
    EXPECT_TRUE(ended);
    ASSERT_EQ(Captions(), std::vector<std::string>{"Error loading image"});
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_FALSE(fs::exists(deviceFolder / "images" / "startup_screen.fb"));
}

// Cancel pressed while the picture is read ends the request whatever the reader came to:
// a damaged picture's read ends on its own, and the Cancel pressed before the window
// took in its end still ends the request, with nothing asked. The test holds the window
// until the worker is done, then presses Cancel.
TEST_F(SendTest, CancelPressedWhileADamagedPictureIsReadEndsTheRequest) {
    StartSimulator({"--set", "features=0x480"});
    Start();
    KXMProgressWindow* progress = frame->GetProgressWindow();
    kxtest::BmpForm rleForm;
    rleForm.bits = 8;
    rleForm.compression = 1;
    const std::string rle = kxtest::BmpBytes(rleForm);
    const std::string plain = kxtest::BmpBytes(kxtest::BmpForm());
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut_rle.bmp", rle.substr(0, rle.size() - 20)},
        {"text.png", "not a picture at all"},
        {"no_rows.bmp", plain.substr(0, 54)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(DropOnly({Pc(c.name, c.bytes)})) << c.name;
        ASSERT_TRUE(progress->IsCancelShown()) << c.name;
        while (page->IsSendCheckRunning())
            std::this_thread::yield();
        PressCancel(progress);
        EXPECT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning(); }))
            << c.name;
        EXPECT_TRUE(prompts->asked.empty()) << c.name << ": " << prompts->asked.front().caption;
        prompts->asked.clear();
        EXPECT_FALSE(frame->IsBusy()) << c.name;
    }
    EXPECT_EQ(page->DeviceListFillCount(), 1);
}

// The run log as it stands.
std::string RunLogText() {
    std::ifstream log(fs::path(kxm::StorageFolderPath()) / kxm::kRunLogFileName);
    return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

// Cancel pressed while a picture is read ends the request within a second whatever the
// picture's body holds, and nothing is asked after it (no "Would you like to use this
// image...?"): a GIF of codes that clear and make no pixels, tens of megabytes of them
// (which kept the reader inside its one row for half a minute), and JPEGs whose headers
// claim 14000 x 14000 (a third of a second of rows each, eight of them: still being read
// when Cancel comes, so the run log names the picture read as what was cancelled).
TEST_F(SendTest, CancelEndsAPictureReadWithinASecondWhateverItsBodyHolds) {
    StartSimulator({"--set", "features=0x480"});
    Start();
    KXMProgressWindow* progress = frame->GetProgressWindow();
    const std::string jpeg = kxtest::JpegBytesOf(16, 16, false, 90, [](int, std::vector<std::uint8_t>& row) {
        std::fill(row.begin(), row.end(), 128);
    });
    const struct {
        const char* name;
        std::string bytes;
        int copies;
        bool readWhenCancelled;  // the reads take long enough to be cancelled
    } cases[] = {
        {"clear_codes.gif", kxtest::GifOfClearCodesOnly(24u << 20), 1, false},
        {"claims_14000.jpg", kxtest::JpegClaiming(jpeg, 14000, 14000), 8, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (int i = 0; i < c.copies; ++i)
            files.push_back(Pc(std::to_string(i) + "_" + c.name, c.bytes));
        EXPECT_TRUE(DropOnly(files)) << c.name;
        ASSERT_TRUE(progress->IsCancelShown()) << c.name;
        while (!HasOpen(files[0]) && page->IsSendCheckRunning())
            std::this_thread::yield();
        const auto pressed = std::chrono::steady_clock::now();
        PressCancel(progress);
        EXPECT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning(); }))
            << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1s) << c.name;
        EXPECT_TRUE(prompts->asked.empty()) << c.name << ": " << prompts->asked.front().caption;
        prompts->asked.clear();
        if (c.readWhenCancelled) {
            EXPECT_TRUE(PumpUntil([] {
                return RunLogText().find("cancelled while reading the startup screen picture") != std::string::npos;
            })) << c.name;
        }
    }
    EXPECT_EQ(RunLogText().find("cancelled while unpacking or matching the maps"), std::string::npos);
    EXPECT_FALSE(fs::exists(deviceFolder / "images" / "startup_screen.fb"));
}

// A picture larger than the reader takes is told as too large, with the largest it takes.
TEST_F(SendTest, APictureTooLargeIsToldSoWithTheLargestSize) {
    StartSimulator({"--set", "features=0x480"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    // A PNG whose header says 16000 x 16000.
    const std::string png = PngClaiming(TempDir::read(Picture("small.png", 4, 4, 1, 2, 3)), 16000, 16000);
    prompts->answers = {wxID_OK};
    prompts->shootCaption = "Error loading image";
    prompts->shotName = "send_startup_image_too_large";
    EXPECT_TRUE(Drop({Pc("huge.png", png)}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Error loading image"});
    EXPECT_EQ(prompts->asked[0].message, StartupScreenTooLargeText());
    EXPECT_NE(prompts->asked[0].message.find("200 million pixels"), std::string::npos);
}

// A picture of a phone's largest photo size, 16320 x 12240 (200 million pixels), makes
// the screen: a run-length bitmap whose bottom half is its second colour, the rest its
// first.
TEST_F(SendTest, APictureOfAPhonesLargestPhotoSizeMakesTheScreen) {
    StartSimulator({"--set", "features=0x480"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    BmpForm form;
    form.width = 1;
    form.height = 1;
    form.bits = 8;
    form.compression = 1;
    std::string bmp = Patched(Patched(BmpBytes(form).substr(0, 1078), 18, 16320), 22, 12240);
    std::string row;
    for (int x = 0; x < 16320; x += 255)
        row += {static_cast<char>(std::min(255, 16320 - x)), '\x01'};
    row += std::string("\x00\x00", 2);
    for (int y = 0; y < 12240 / 2; ++y)
        bmp += row;
    bmp += std::string("\x00\x01", 2);
    AnswerModal(wxID_OK);  // the preview
    EXPECT_TRUE(Drop({Pc("phone.bmp", bmp)}));
    EXPECT_TRUE(prompts->asked.empty()) << prompts->asked.front().caption;
    ASSERT_TRUE(SendEnded(2));
    const std::string screen = Device("images/startup_screen.fb");
    ASSERT_EQ(screen.size(), 153600u);
    auto pixel = [&](int x, int y) { return screen.substr((y * 240 + x) * 2, 2); };
    auto device = [](const PaletteColour& c) {
        std::vector<std::uint8_t> bytes;
        const std::uint8_t rgb[3] = {c.r, c.g, c.b};
        ImageToRgb565(rgb, 1, 1, bytes);
        return std::string(bytes.begin(), bytes.end());
    };
    const auto palette = PatternPalette(256);
    EXPECT_EQ(pixel(120, 10), std::string(2, '\0'));  // black above
    EXPECT_EQ(pixel(0, 100), device(palette[0]));
    EXPECT_EQ(pixel(239, 220), device(palette[1]));
    EXPECT_EQ(pixel(120, 310), std::string(2, '\0'));  // black below
}

// While a large picture is read and fitted, the window answers: the read is on the
// worker, so no hold of the GUI thread comes near the time the read takes (measured
// first, under the same load).
TEST_F(SendTest, TheWindowAnswersWhileALargePictureIsRead) {
    StartSimulator({"--set", "features=0x480"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    std::string path;
    {
        wxImage image(8000, 6000);
        unsigned char* p = image.GetData();
        for (int y = 0; y < 6000; ++y)
            for (int x = 0; x < 8000; ++x) {
                *p++ = static_cast<unsigned char>(x / 32 + y);
                *p++ = static_cast<unsigned char>(y / 24);
                *p++ = static_cast<unsigned char>((x + y) / 64);
            }
        image.SetOption(wxIMAGE_OPTION_PNG_COMPRESSION_LEVEL, 1);
        path = (temp.path() / "pc" / "large.png").string();
        fs::create_directories(temp.path() / "pc");
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
    }
    // What the read takes here and now, off the window's loop.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ReadStartupScreenPicture(path, 240, 320, nullptr, nullptr).read, manage::PictureRead::Read);
    const long long readMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    AnswerModal(wxID_OK);  // the preview
    MainLoopProbe probe(10ms);
    EXPECT_TRUE(Drop({path}));
    ASSERT_TRUE(SendEnded(2));
    EXPECT_TRUE(prompts->asked.empty());
    // A hold within the goal is never taken for the read.
    EXPECT_LT(probe.LongestMs(), std::max(readMs / 2, 100LL)) << "the read alone took " << readMs << " ms";
    EXPECT_EQ(Device("images/startup_screen.fb").size(), 153600u);
}

TEST_F(SendTest, AFileTheDeviceRefusesStopsTheRestAndTheListComesBack) {
    StartSimulator({"--refuse", "maps/b.ptm"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string a = Pc("a.ptm", SmallMap("A", 1)), b = Pc("b.ptm", SmallMap("B", 2)),
                      c = Pc("c.ptm", SmallMap("C", 3));
    EXPECT_TRUE(Drop({a, b, c}));
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{"a.ptm"});
    EXPECT_EQ(Names(), std::multiset<std::string>{"a.ptm"});
    // The user's files are as they were.
    EXPECT_EQ(TempDir::read(b), SmallMap("B", 2));

    // A file gone between the drop and the send, and a name the device cannot take.
    prompts->answers = {wxID_OK};
    const std::string gone = Pc("gone.ptm", "x");
    const std::string odd = Pc("we?ird.ptm", SmallMap("C", 3));
    fs::remove(gone);
    EXPECT_TRUE(Drop({gone}));
    ASSERT_TRUE(SendEnded(3));
    EXPECT_TRUE(Drop({odd}));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Kestrix Manager Error"});
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{"a.ptm"});
}

// A pack naming one file three times unpacks into that one file, holding the first
// entry's data: it is sent once, under its own name, and the later two are named as
// left out. The boxes come once the progress window has gone.
TEST_F(SendTest, AFileNamedThriceInAPackIsSentOnceWithTheFirstData) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    Start();
    const std::string first = SmallMap("ABC", 1);
    const std::string pack = Pc("dups.ptp", sim::MapPackWriter()
                                                .File("dup.ptm", first)
                                                .File("dup.ptm", SmallMap("ABC", 2))
                                                .File("./dup.ptm", SmallMap("ABC", 3))
                                                .Finish());
    prompts->answers = {wxID_OK, wxID_YES};
    prompts->onMessage = [&](const PageQuestion&) { EXPECT_FALSE(frame->IsBusy()) << "a box over the busy window"; };
    EXPECT_TRUE(Drop({pack}));
    ASSERT_EQ(Captions(), (std::vector<std::string>{"Kestrix Manager Error", "Confirm File Copy"}));
    EXPECT_EQ(prompts->asked[0].message, "Left out of the map packs:\n"
                                         "dups.ptp: dup.ptm: an earlier entry of this name is kept\n"
                                         "dups.ptp: dup.ptm: an earlier entry of this name is kept");
    EXPECT_EQ(prompts->asked[1].message, "Are you sure you want to copy these 1 file(s) to the Kestrix?");
    ASSERT_TRUE(SendEnded(2));
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{"dup.ptm"});
    EXPECT_EQ(Device("maps/dup.ptm"), first);
}

// A request that comes while one is on its way (a path handed over from another start
// of the program) waits until that send and the listing after it have ended, so its
// questions are about what the device holds then.
TEST_F(SendTest, ARequestThatComesWhileOneIsOnItsWayWaitsForItAndItsListing) {
    StartSimulator({});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string first = Pc("a.ptm", SmallMap("ABC", 1));
    const std::string second = Pc("later/a.ptm", SmallMap("ABC", 2));
    ASSERT_TRUE(DropOnly({first}));
    ASSERT_TRUE(page->IsSendRequestActive());
    wxCommandEvent open(EVT_MAIN_OPEN_FILE);
    open.SetString(wxString::FromUTF8(second));
    page->GetEventHandler()->ProcessEvent(open);
    prompts->answers = {wxID_YES};
    ASSERT_TRUE(SendEnded(3));
    ASSERT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive(); }));
    ASSERT_EQ(Captions(), std::vector<std::string>{"Confirm File Replace"});
    EXPECT_EQ(prompts->asked[0].message,
              "This operation will overwrite 1 Files.\n Would you like to overwrite those files (yes) Only copy 0 "
              "non-overwritting files (no) or cancel the operation (cancel)");
    EXPECT_EQ(Device("maps/a.ptm"), TempDir::read(second));
}

TEST_F(SendTest, WithoutADeviceNothingIsUnpackedOrSent) {
    Start(false);
    prompts->answers = {wxID_OK};
    wxCommandEvent open(EVT_MAIN_OPEN_FILE);
    open.SetString(wxString::FromUTF8(Pc("m.ptm", SmallMap("ABC"))));
    page->GetEventHandler()->ProcessEvent(open);
    ASSERT_EQ(Captions(), std::vector<std::string>{"Kestrix File Copy Error"});
    EXPECT_EQ(prompts->asked[0].message, "Please connect to an Kestrix first.");
    // A handed-over path of a kind the device never takes is refused like a drop.
    prompts->answers = {wxID_OK};
    open.SetString(wxString::FromUTF8(Pc("script.sh", "rm -rf ~")));
    page->GetEventHandler()->ProcessEvent(open);
    ASSERT_EQ(Captions().size(), 2u);
    EXPECT_EQ(Captions()[1], "File Import Error");
}

// Runs alone: its pack of 10,000 maps takes a while to unpack and read.
class SendAtScale : public SendTest {};

// A pack of 10,000 maps is unpacked and its maps read on a worker: the drop returns with
// the progress window up and nothing asked yet; the progress window shows how far it
// got with its Cancel, and Cancel ends the request: nothing asked, nothing sent, and
// nothing of it left in the program's temporary folder.
TEST_F(SendAtScale, APackOfTenThousandMapsIsUnpackedOnAWorkerAndCancelLeavesNothing) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string map = SmallMap("ABC");
    const std::string pack = Pc("big.ptp", kxtest::PackOfMaps(10000, map));
    KXMProgressWindow* window = frame->GetProgressWindow();

    ASSERT_TRUE(DropOnly({pack}));
    // The handler has returned; the unpacking goes on without the GUI thread.
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(page->IsSendRequestActive());
    EXPECT_TRUE(prompts->asked.empty());
    ASSERT_TRUE(PumpUntil([&] { return window->IsCancelShown() && window->PrimaryGauge()->GetValue() >= 5; },
                          std::chrono::seconds(60)));
    EXPECT_TRUE(page->IsSendRequestActive()) << "the request ended before it could be cancelled";
    SaveScreenshot("send_unpacking_progress");
    wxCommandEvent cancel(wxEVT_BUTTON, window->CancelButton()->GetId());
    cancel.SetEventObject(window->CancelButton());
    window->CancelButton()->GetEventHandler()->ProcessEvent(cancel);
    ASSERT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive() && !page->IsSendCheckRunning() && !frame->IsBusy(); },
                          std::chrono::seconds(60)));
    EXPECT_TRUE(prompts->asked.empty());
    EXPECT_EQ(DeviceNames({"maps"}), std::multiset<std::string>{});
    const fs::path tempFolder = fs::path(kxm::StorageFolderPath()) / "temp";
    EXPECT_TRUE(!fs::exists(tempFolder) || fs::is_empty(tempFolder));
    EXPECT_EQ(page->DeviceListFillCount(), 1);
}

// A finished send of a pack of 20,000 maps of which 50 fit the vehicle: the 50 reach the
// device, the window's busy state ends with the listing after them while the pack's
// unpacked folder is still being removed, and the folder is gone afterwards.
TEST_F(SendAtScale, AFinishedSendOfALargePackEndsBusyBeforeItsFolderIsRemoved) {
    StartSimulator({"--set", "vehicle-id=ABC", "--set", "ecu-state=1"});
    WriteSettings("[Manage]\nConfirmImportingMapsToKX=0\n");
    Start();
    const std::string fits = SmallMap("ABC");
    const std::string other = SmallMap("XYZ");
    const std::string pack = Pc("big.ptp", kxtest::PackOfMaps(20000, [&](int i) { return i % 400 == 0 ? fits : other; }));
    const fs::path tempFolder = fs::path(kxm::StorageFolderPath()) / "temp";
    const auto tempHoldsFiles = [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(tempFolder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                return true;
        return false;
    };

    ASSERT_TRUE(DropOnly({pack}));
    // Until the window is no longer busy: the send, then the listing after it.
    ASSERT_TRUE(PumpUntil([&] { return page->DeviceListFillCount() >= 2 && !frame->IsBusy(); },
                          std::chrono::seconds(120)));
    EXPECT_TRUE(tempHoldsFiles()) << "the pack's folder was removed while the window was busy";
    EXPECT_EQ(DeviceNames({"maps"}).size(), 50u);
    ASSERT_TRUE(PumpUntil([&] { return !page->IsSendRequestActive(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(PumpUntil([&] { return !page->IsSendCheckRunning() && !tempHoldsFiles(); }, std::chrono::seconds(120)));
}

}  // namespace KXMPanel_Manage_Send_guitest
