#pragma once
// A request to copy files from the PC to the Kestrix, checked in a fixed order before
// the send worker starts: the device connected, map packs unpacked, maps matched to the
// device's vehicle (deciding only when every file given was a pack), images made into
// the startup screen, files already on the device, at most 100 files, the user's final
// word, file names the device can take.
//
// The order runs in two parts. PrepareSend, on a worker, unpacks the packs and matches
// the maps, with its progress and Cancel; the files are read only where the match
// decides what is sent. FinishSendRequest then asks the questions on the GUI thread and
// hands the list to the send worker. What the request needs of the window (its boxes,
// the last device listing, the image conversion, the workers) comes through
// SendRequestSteps, so the whole order runs in tests without a display.
//
// Each request works in a private folder of its own below the program's temp folder:
// packs are unpacked and the startup screen is written there, and the folder goes with
// the send, so a second request never touches the files of a running one. A request
// that sends nothing has its folder removed on a worker, never on the GUI thread.
#include "kestrix_manager/manage/BusyReporter.h"
#include "kestrix_manager/manage/MapPackUnpack.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "maps/MapPackExtract.h"
#include "usb/records/DeviceSettings.h"

#include <functional>
#include <string>
#include <vector>

namespace manage {

// The boxes of a send request, by their number in the order of the checks.
enum class SendBox {
    DropRefused = 1,      // OK, error; main window
    NotConnected = 2,     // OK, error; main window
    PacksFailed = 3,      // OK, error; page
    NothingLeft = 4,      // OK, warning; page
    StartupScreen = 5,    // Yes/No, question; main window
    ReplaceFiles = 6,     // Yes/No/Cancel, question; main window
    TooManyFiles = 7,     // OK, error; main window
    ConfirmCopy = 8,      // Yes/No, question; main window
    InvalidName = 9,      // OK, error; page
};

enum class SendAnswer { Ok, Yes, No, Cancel };

// The caption of each box, and the texts of the boxes that name something.
const char* SendBoxCaption(SendBox box);
extern const char* const kDropRefusedText;
extern const char* const kNothingLeftText;
std::string ReplaceFilesText(size_t existing, size_t others);
std::string ConfirmCopyText(size_t count);
std::string InvalidNameText(const std::string& characters);

// The progress window's texts while a request is prepared.
extern const char* const kExtractingBusyText;
extern const char* const kVerifyingBusyText;
extern const char* const kReadingImageBusyText;

// More than this many files in one send are refused.
inline constexpr size_t kMaxFilesPerSend = 100;
// The Kestrix screen the startup-screen image is fitted to.
inline constexpr int kStartupScreenWidth = 240;
inline constexpr int kStartupScreenHeight = 320;

// The characters a file name sent to the Kestrix may not hold: < > : " / \ | ? * `.
inline constexpr const char INVALID_FILE_NAME_CHARS[] = "<>:\"/\\|?*`";
// The characters of INVALID_FILE_NAME_CHARS in the file name of `localPath` (its text
// after the last '/'), in that order, each once. '\' counts: the device reads it as a
// separator.
std::string FindInvalidFileNameChars(const std::string& localPath);

// An image of a request made ready for the startup screen on the preparation's worker,
// so that the GUI thread neither reads nor scales a large picture: after the user's yes
// it only writes the screen's bytes and shows them.
struct PreparedStartupScreen : StartupScreenPicture {
    std::string image;  // the path as given
};

class SendRequestSteps {
public:
    virtual ~SendRequestSteps() = default;
    virtual bool isConnected() = 0;
    // Whether the device path (folder "/" name) was in the last device listing.
    virtual bool onDevice(const std::string& devicePath) = 0;
    // "/Manage/ConfirmImportingMapsToKX".
    virtual bool confirmImporting() = 0;
    virtual SendAnswer ask(SendBox box, const std::string& text) = 0;
    // Whether the device takes a custom startup screen; tells the user when not.
    virtual bool startupScreenSupported() = 0;
    // Converts the image into the startup-screen file at `output`; tells the user of
    // a failure and shows the result. `prepared`: what the preparation made of it, or
    // null when it did not take it up.
    virtual bool convertStartupScreen(const std::string& image, const PreparedStartupScreen* prepared,
                                      const std::string& output) = 0;
    // Starts the send worker with the final list; it removes `folder` at its end.
    virtual void startSend(std::vector<std::string> files, const std::string& folder) = 0;
    // Removes the folder of a request that sends nothing, with all it holds, on a
    // worker; returns at once.
    virtual void discard(const std::string& folder) = 0;
};

// Whether a request may go on: with no device connected the user is told so (box 2).
bool SendDeviceConnected(SendRequestSteps& steps);

// What the preparation needs of the device and the program, read when the request
// starts.
struct SendTarget {
    std::string tempFolder;  // the folder this program keeps its temporary files in
    std::string deviceModel;  // for the vehicle match
    kx::DeviceSettings settings;
    // The device takes a startup screen: the request's images are made ready for it.
    bool startupScreen = false;
    std::string logFolder;  // the run log's folder: what a box cannot show is listed there
};

// A request with its packs unpacked and its maps matched.
struct PreparedSend {
    std::string folder;                  // the request's own folder; "" when none could be made
    Maps::MapPackExtractResult unpacked;
    LeftOutList leftOut;                 // where the entries left out that no box shows are
    std::vector<std::string> files;      // what goes on to the checks
    std::vector<PreparedStartupScreen> startupScreens;  // its images, in the list's order
    bool cancelled = false;              // cancelled: nothing goes on
};

// Unpacks the packs of `given` (local paths, UTF-8) into the request's own folder and,
// when every file given was a pack, keeps the maps that fit the device. Runs on a
// worker: the progress window shows each pack and then the share of the maps read;
// `cancelled` is asked between pack entries and between maps, and once it says yes the
// preparation stops there. With a device that takes a startup screen, each image of the
// list is then read and fitted to the screen as its rows come, its rows read shown and
// Cancel asked throughout: a Cancel asked for while an image is read stops the
// preparation whatever the read comes to, and nothing of it is kept or written.
PreparedSend PrepareSend(std::vector<std::string> given, const SendTarget& target, BusyReporter& report,
                         const std::function<bool()>& cancelled);

// What one request came to, for the log and tests.
struct SendRequestResult {
    bool started = false;
    std::vector<std::string> files;  // the list handed to the worker
};

// The rest of the order, on the GUI thread: the unpacking's boxes, the startup screen,
// the files on the device, the count, the final question and the names; then the send
// worker, or the folder discarded. A cancelled preparation asks nothing: its folder is
// discarded.
SendRequestResult FinishSendRequest(PreparedSend prepared, SendRequestSteps& steps);

} // namespace manage
