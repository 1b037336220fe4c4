#pragma once
// An HTTP or HTTPS server on 127.0.0.1 (never another address) at a free port, or at
// the port asked for, run on its own threads from construction until destruction. The static update server and
// the fake web API are built on it.
#include "sim/servers/TestCertificates.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace sim {
namespace servers {

enum class Scheme { Http, Https };

class LocalServer {
public:
    // `certs` (for Https) must outlive the server; null means the shared test set.
    // With `untrustedCertificate` the server presents the other CA's certificate.
    // `port` 0 takes a free port; another port must be free (start() throws if not).
    explicit LocalServer(Scheme scheme, const CertificateSet* certs = nullptr, int port = 0);
    virtual ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }
    Scheme scheme() const { return scheme_; }
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
    std::string origin() const;
    // Called after each request with its method, path and the status sent; set it
    // before the first request.
    using AccessLog = std::function<void(const std::string& method, const std::string& path, int status)>;
    void setAccessLog(AccessLog log);
    // True once stop() began: long handlers (stalls, throttling) end early.
    bool stopping() const { return stopping_.load(); }
    // Sleeps up to `d`, returning early (false) when the server stops.
    bool sleepUnlessStopping(std::chrono::milliseconds d) const;

protected:
    httplib::Server& server() { return *server_; }
    // Binds and starts serving; the derived class calls it after adding its routes.
    void start();
    // Ends serving and joins the threads; the derived destructor calls it first.
    void stop();

private:
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
};

} // namespace servers
} // namespace sim
