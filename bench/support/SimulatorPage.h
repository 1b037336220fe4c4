#pragma once
// The simulator process and a Manage page over a connection to it, in a frame of its
// own, for the benches that drive the page against the device's side. The toolkit must
// be started first; KX_BINARY_DIR names the build tree.
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "tests/support/ChildState.h"
#include "tests/support/TempDir.h"

#include <wx/frame.h>
#include <wx/listctrl.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxbench {

struct SimulatorPage {
    // The simulator and its folder, ended at exit after the toolkit's windows.
    struct Children {
        kxtest::TempDir temp;
        pid_t simulator = -1;
        ~Children() { kxtest::StopChild(simulator); }
    };
    Children& owned = *new Children;
    std::unique_ptr<KXConnection> connection;
    wxFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    wxListCtrl* list = nullptr;
    bool ok = false;

    SimulatorPage() {
        static std::vector<std::unique_ptr<Children>> all;  // ended in order at exit
        all.emplace_back(&owned);
    }

    // Starts kxsim with `args` and the page over it; `serving` is told the simulator's pid
    // once its socket is made (to place it on a core). Whether the page is up.
    bool Start(const std::vector<std::string>& args, const std::function<void(pid_t)>& serving = nullptr) {
        const std::string socket = (owned.temp.path() / "kx.sock").string();
        std::vector<std::string> argv{std::string(KX_BINARY_DIR) + "/sim/kxsim", "--socket", socket};
        argv.insert(argv.end(), args.begin(), args.end());
        owned.simulator = kxtest::StartChild(argv, {"/dev/null", true});
        // However long making 100,000 files takes the simulator on a busy machine.
        if (!kxtest::WaitForPathOrEnd(owned.simulator, socket))
            return false;
        if (serving)
            serving(owned.simulator);
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
        connection = std::make_unique<KXConnection>();
        if (!connection->device()->connect())
            return false;
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 700));
        page = new KXMPanel_Manage(frame, connection.get());
        page->Show();
        frame->Show();
        list = dynamic_cast<wxListCtrl*>(page->FindWindow(ID_MANAGE_DEVICE_LIST));
        ok = list != nullptr;
        return ok;
    }
};

} // namespace kxbench
