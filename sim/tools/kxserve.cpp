// kxserve: the local static update server and the fake web API, for trying the
// program and the simulator on this machine with no outside host. Both listen on
// 127.0.0.1 only, over https with a test CA made at start (and over http too with
// --http), and stop on Ctrl+C, on SIGTERM or after --seconds.
//
//   kxserve [--folder DIR] [--http] [--seconds N] [--port N] [--settings FILE] [--static-only]
//           [--model MODEL] [--generation V2|V2B|V3] [--firmware VERSION] [--updater VERSION]
//
// --port N serves the static server on N and the web API on N + 1 (with --http, their
// plain twins on N + 2 and N + 3), the same at every start; by default any free ports.
// --settings FILE writes the hosts into the [Product] group of the program's settings
// file, so the program started afterwards asks these servers. --static-only serves no
// web API: the program's web API requests then reach the static server, which answers
// 404, and the program uses the static update channel.
//
// The private keys are removed once the servers have read them; the certificates, the
// update tree and the lock when kxserve stops, and its folder when it made it.
#include "sim/servers/FakeWebApi.h"
#include "sim/servers/ProgramSettings.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/TestCertificates.h"
#include "sim/servers/UpdateTree.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace sim::servers;

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

int Usage() {
    std::cerr << "usage: kxserve [--folder DIR] [--http] [--seconds N] [--port N] [--settings FILE]\n"
                 "               [--static-only] [--model MODEL] [--generation V2|V2B|V3]\n"
                 "               [--firmware VERSION] [--updater VERSION]\n";
    return 2;
}

std::string DefaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path parent = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
    return (parent / ("kxserve-" + std::to_string(::getuid()))).string();
}

std::mutex g_out;
void Log(const char* who, const std::string& method, const std::string& path, int status) {
    std::lock_guard<std::mutex> g(g_out);
    std::cout << who << " " << method << " " << path << " -> " << status << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    std::string folder = DefaultFolder();
    bool http = false;
    bool staticOnly = false;
    long seconds = 0;
    long port = 0;
    std::string settingsFile;
    UpdateTreeLayout layout;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--http")
            http = true;
        else if (a == "--static-only")
            staticOnly = true;
        else if (a == "--port" && (v = next())) {
            char* end = nullptr;
            port = std::strtol(v, &end, 10);
            if (*end || port < 1 || port > 65532)
                return Usage();
        } else if (a == "--settings" && (v = next()))
            settingsFile = v;
        else if (a == "--folder" && (v = next()))
            folder = v;
        else if (a == "--seconds" && (v = next()))
            seconds = std::strtol(v, nullptr, 10);
        else if (a == "--model" && (v = next()))
            layout.model = v;
        else if (a == "--generation" && (v = next())) {
            layout.generation = v;
            layout.v3Layout = layout.generation == "V3";
        } else if (a == "--firmware" && (v = next()))
            layout.releases.back().version = v;
        else if (a == "--updater" && (v = next()))
            layout.updaterVersion = v;
        else
            return Usage();
    }

    // One kxserve per folder: a second one would put its own certificates in place of
    // those the first serves with, and remove them when it stops. It is refused before
    // it touches anything there.
    std::error_code ec;
    const bool madeFolder = fs::create_directories(folder, ec);
    const std::string lockPath = (fs::path(folder) / "kxserve.lock").string();
    int lockFd = -1;
    for (;;) {
        lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0) {
            const int error = errno;
            if (madeFolder)
                fs::remove(folder, ec);
            std::cerr << "kxserve: cannot use the lock " << lockPath << ": " << std::strerror(error)
                      << " (remove what stands there, or give --folder)" << std::endl;
            return 1;
        }
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(lockFd);
            if (error == EWOULDBLOCK)
                std::cerr << "kxserve: another kxserve serves from " << folder << " (stop it first, or give --folder)"
                          << std::endl;
            else
                std::cerr << "kxserve: cannot lock " << lockPath << ": " << std::strerror(error) << std::endl;
            return 1;
        }
        // A kxserve that stopped meanwhile removed the file this one locked: lock the
        // file that stands there now.
        struct stat held {}, named {};
        if (::fstat(lockFd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            break;
        ::close(lockFd);
    }

    // From the start: a stop during set-up still removes what set-up made.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    const fs::path certFolder = fs::path(folder) / "certs";
    const fs::path tree = fs::path(folder) / "tree";
    // At the end, once the servers are gone: what this run made goes, the lock last
    // (removed while held, so no other kxserve takes it first), and the folder, when
    // this run made it or it is kxserve's own, once nothing else is left there.
    struct CleanUp {
        const fs::path& certs;
        const fs::path& tree;
        const std::string& lock;
        int fd;
        const std::string& folder;
        bool madeFolder;
        ~CleanUp() {
            std::error_code ec;
            fs::remove_all(certs, ec);
            fs::remove_all(tree, ec);
            ::unlink(lock.c_str());
            ::close(fd);
            if (madeFolder)
                fs::remove(folder, ec);  // only when empty
        }
    } cleanUp{certFolder, tree, lockPath, lockFd, folder, madeFolder || folder == DefaultFolder()};
    try {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        fs::remove_all(tree);
        WriteUpdateTree(tree.string(), layout);
        TestCertificates certs(certFolder.string());
        const int first = static_cast<int>(port);
        auto at = [&](int offset) { return first ? first + offset : 0; };

        std::unique_ptr<StaticUpdateServer> staticHttps(
            new StaticUpdateServer(tree.string(), Scheme::Https, &certs.trusted(), at(0)));
        staticHttps->setAccessLog([](auto& m, auto& p, int s) { Log("static", m, p, s); });
        std::unique_ptr<FakeWebApi> apiHttps;
        if (!staticOnly) {
            apiHttps.reset(new FakeWebApi(Scheme::Https, &certs.trusted(), at(1)));
            apiHttps->setAccessLog([](auto& m, auto& p, int s) { Log("webapi", m, p, s); });
        }
        auto uploadLog = [](const DiagnosticUpload& u) {
            std::lock_guard<std::mutex> g(g_out);
            std::cout << "webapi diagnostic file " << u.filename << " from " << u.originalSerial << ": " << u.size
                      << " bytes, md5 " << u.md5 << (u.notes.empty() ? "" : ", with a note") << std::endl;
        };
        std::unique_ptr<StaticUpdateServer> staticHttp;
        std::unique_ptr<FakeWebApi> apiHttp;
        if (http) {
            staticHttp.reset(new StaticUpdateServer(tree.string(), Scheme::Http, nullptr, at(2)));
            staticHttp->setAccessLog([](auto& m, auto& p, int s) { Log("static", m, p, s); });
            if (!staticOnly) {
                apiHttp.reset(new FakeWebApi(Scheme::Http, nullptr, at(3)));
                apiHttp->setAccessLog([](auto& m, auto& p, int s) { Log("webapi", m, p, s); });
                apiHttp->setUploadObserver(uploadLog);
            }
        }
        // The servers hold their keys in memory now: none stays on disk.
        certs.removePrivateKeys();

        // The fake web API offers the tree's newest firmware, its files linked on the
        // static server of the same scheme.
        const std::string newest = NewestFirmwareVersion(layout);
        if (apiHttps) {
            apiHttps->setUploadObserver(uploadLog);
            apiHttps->offerFirmware(newest, 0, ApiFetchReply(layout, staticHttps->baseUrl()));
        }
        if (apiHttp)
            apiHttp->offerFirmware(newest, 0, ApiFetchReply(layout, staticHttp->baseUrl()));

        const std::string hostStatic = "127.0.0.1:" + std::to_string(staticHttps->port());
        // Without the fake, the web API's requests go to the static server, whose 404
        // sends the program to the static channel.
        const std::string hostApi = "127.0.0.1:" + std::to_string(apiHttps ? apiHttps->port() : staticHttps->port());
        const std::vector<std::pair<std::string, std::string>> hosts = {{"WebApiHost", hostApi},
                                                                         {"StaticUpdateHost", hostStatic},
                                                                         {"StaticDownloadHost", hostStatic},
                                                                         {"ReleaseNotesHost", hostStatic}};
        if (!settingsFile.empty())
            SetProgramSettings(settingsFile, "Product", hosts);

        std::cout << "kxserve: serving on 127.0.0.1 only\n"
                  << "  update tree         " << tree.string() << "\n"
                  << "  static update       " << staticHttps->baseUrl() << "\n"
                  << "    firmware base     " << staticHttps->baseUrl(layout.firmwarePrefix) << "\n"
                  << "    model version     " << staticHttps->baseUrl(layout.firmwarePrefix + layout.model + "/" + VersionFileName(layout.v3Layout, false)) << "\n"
                  << "    program update    " << staticHttps->baseUrl(layout.programPrefix) << "\n"
                  << "  fake web API        " << (apiHttps ? apiHttps->baseUrl() : "none (--static-only)") << "\n";
        if (http)
            std::cout << "  static update http  " << staticHttp->baseUrl() << "\n"
                      << "  fake web API http   " << (apiHttp ? apiHttp->baseUrl() : "none (--static-only)") << "\n";
        std::cout << "  test CA             " << certs.trusted().caFile << "\n\n"
                  << "For a test build of the program:\n"
                  << "  export KX_TEST_CA_FILE=" << certs.trusted().caFile << "\n";
        if (!settingsFile.empty()) {
            std::cout << "  the hosts are in the [Product] group of " << settingsFile << "\n";
        } else {
            std::cout << "  and in the settings file's [Product] group:\n";
            for (const auto& [key, value] : hosts)
                std::cout << "    " << key << "=" << value << "\n";
        }
        std::cout << std::endl;

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!g_stop && (seconds <= 0 || std::chrono::steady_clock::now() < end))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::cout << "kxserve: stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "kxserve: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
