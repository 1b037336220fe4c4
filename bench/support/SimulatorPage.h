#pragma once
// A simulated Kestrix and a Manage page over a connection to it, in a frame of its own,
// for the benches that drive the page against the device's side: the simulator process,
// or the simulated device served by a thread of this process (it then shares the
// bench's cores). The page finds the device as the main window's connect leaves it:
// connected, and its settings, features and maps read. The toolkit must be started
// first; KX_BINARY_DIR names the build tree for the simulator process. Made with new
// and kept to the end, as the toolkit's windows.
#include "bench/support/PrivateHome.h"
#include "bench/support/StartToolkit.h"
#include "kestrix_manager/KXMPagePrompts.h"
#include "kestrix_manager/KXMDeviceListCtrl.h"
#include "kestrix_manager/KXMPanel_Manage.h"
#include "kestrix_manager/device/KXConnection.h"
#include "sim/SimTasks.h"
#include "sim/SocketServer.h"
#include "tests/support/ChildState.h"
#include "tests/support/TempDir.h"

#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kxbench {

// The toolkit started for a page of the bench's own (false without a display): the
// page's questions answered by `prompts`, its settings in a file of the private home,
// and the run log written there, as the program keeps it: into a file, never in a box.
inline bool StartPageToolkit(const char* benchName, std::unique_ptr<KXMPagePrompts> prompts) {
    const kxtest::TempDir& home = ThePrivatePlace().home;
    if (!std::getenv("DISPLAY") || !StartToolkit(benchName))
        return false;
    static std::FILE* log = std::fopen((home / "log.txt").c_str(), "w");
    delete wxLog::SetActiveTarget(new wxLogStderr(log));
    SetPagePrompts(std::move(prompts));
    wxConfigBase::Set(new wxFileConfig(wxEmptyString, wxEmptyString, (home / "settings.cfg").string(),
                                       wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
    return true;
}

struct SimulatorPage {
    // The simulator and its folder, ended at exit after the toolkit's windows.
    struct Children {
        kxtest::TempDir temp;
        pid_t simulator = -1;
        ~Children() { kxtest::StopChild(simulator); }
    };
    Children& owned = *new Children;
    // The device served in this process (StartInProcess), its tasks answered as the
    // simulator process answers them.
    std::unique_ptr<sim::SimKestrixWithTasks> device;
    sim::KestrixSimulation* simulation = nullptr;
    std::unique_ptr<sim::SocketServer> server;
    std::unique_ptr<KXConnection> connection;
    wxFrame* frame = nullptr;
    KXMPanel_Manage* page = nullptr;
    KXMDeviceListCtrl* list = nullptr;  // the page's device list
    bool ok = false;

    SimulatorPage() {
        static std::vector<std::unique_ptr<Children>> all;  // ended in order at exit
        all.emplace_back(&owned);
    }

    // Starts kxsim with `args` and the page over it; `serving` is told the simulator's pid
    // once its socket is made (to place it on a core). Whether the page is up.
    bool Start(const std::vector<std::string>& args, const std::function<void(pid_t)>& serving = nullptr) {
        const std::string socket = Socket();
        std::vector<std::string> argv{std::string(KX_BINARY_DIR) + "/sim/kxsim", "--socket", socket};
        argv.insert(argv.end(), args.begin(), args.end());
        owned.simulator = kxtest::StartChild(argv, {"/dev/null", true});
        // However long making 100,000 files takes the simulator on a busy machine.
        if (!kxtest::WaitForPathOrEnd(owned.simulator, socket))
            return false;
        if (serving)
            serving(owned.simulator);
        return ShowPage(socket);
    }

    // Serves a device of `profile` from a thread of this process and starts the page over
    // it. Whether the page is up.
    bool StartInProcess(sim::SimProfile profile) {
        sim::TransportOptions transport;
        transport.keepRequests = false;  // a bench's sends would pile up
        device = std::make_unique<sim::SimKestrixWithTasks>(std::move(profile), transport);
        simulation = &device->simulation();
        server = std::make_unique<sim::SocketServer>(*simulation, device->factory());
        const std::string socket = Socket();
        if (!server->listen(socket))
            return false;
        // Serves until the process ends, as the page it serves.
        std::thread([server = server.get()] { server->run(); }).detach();
        return ShowPage(socket);
    }

private:
    std::string Socket() const { return (owned.temp.path() / "kx.sock").string(); }

    bool ShowPage(const std::string& socket) {
        setenv("KX_SIM_SOCKET", socket.c_str(), 1);
        connection = std::make_unique<KXConnection>();
        // Connected and read, as the main window's connect hands the device to its pages:
        // a send matches its maps against the settings read here.
        if (!connection->device()->connect() || !connection->getInfo())
            return false;
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 700));
        page = new KXMPanel_Manage(frame, connection.get());
        page->Show();
        frame->Show();
        list = dynamic_cast<KXMDeviceListCtrl*>(page->FindWindow(ID_MANAGE_DEVICE_LIST));
        ok = list != nullptr && connection->isConnected();
        return ok;
    }
};

} // namespace kxbench
