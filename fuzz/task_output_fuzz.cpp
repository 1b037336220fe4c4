// Task output from a device that says anything: the runner and the export task over
// arbitrary bytes in reads of any size. No crash, no line longer than the buffer or
// holding a line end, only OK or cancel written back, and a file name that is either
// empty or a plain name.
//
// Input: byte 0 picks the read size, byte 1 whether the finish mark follows; the rest is
// the device's output.
#include "fuzz/support/Check.h"
#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/device/KXMTaskExposeData.h"
#include "tests/kestrix_manager/device/ScriptTaskLink.h"

#include <cstdlib>

namespace {

class Window : public KXTaskWindow {
public:
    void postProgress(const std::string& text, int) override {
        Check(text.find('\n') == std::string::npos);
    }
    int showEcuDataMessage(const std::string&) override { return (++asked % 2) ? KX_ID_OK : KX_ID_CANCEL; }
    int asked = 0;
};

class CheckedTask : public KXMTaskExposeData {
public:
    explicit CheckedTask(Window* w) : KXMTaskExposeData(nullptr, w) {}
    bool onOutput(const std::string& line) override {
        Check(line.size() <= TaskChunkReader::kCapacity && line.find('\n') == std::string::npos);
        return line.size() % 3 != 0;  // sometimes skip the rest of a chunk
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t piece = 1 + data[0] * 37u;
    const bool finish = data[1] & 1;
    const std::string output(reinterpret_cast<const char*>(data + 2), size - 2);

    kxtest::ScriptTaskLink link;
    for (size_t at = 0; at < output.size(); at += piece)
        link.add(output.substr(at, piece));
    if (finish)
        link.add(kTaskFinishMark);
    link.addCode(-5);  // then the device is gone

    Window window;
    CheckedTask task(&window);
    const bool ok = task.runOn(link, "expose_user");
    Check(ok == (task.lastEnd() == TaskReadEnd::Finish));
    Check(task.fileName.empty() || IsSafeDeviceFileName(task.fileName));
    for (const auto& w : link.writes)
        Check(w == kTaskAnswerOk || w == kTaskAnswerCancel);
    return 0;
}
