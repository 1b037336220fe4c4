#include "sim/servers/LocalServer.h"

#include <httplib.h>

#include <stdexcept>
#include <sys/socket.h>

namespace sim {
namespace servers {

LocalServer::LocalServer(Scheme scheme, const CertificateSet* certs, int port) : scheme_(scheme), port_(port) {
    if (scheme == Scheme::Https) {
        const CertificateSet& set = certs ? *certs : TestCertificates::Shared().trusted();
        server_ = std::make_unique<httplib::SSLServer>(set.certFile.c_str(), set.keyFile.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid())
        throw std::runtime_error("cannot set up the local server");
    // A port of its own: the library's default also lets other sockets share it
    // (SO_REUSEPORT), and the kernel then hands each connection to either server, the
    // other one's certificate and all.
    server_->set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Enough threads that stalled replies (each holds one) do not hold up the others.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Short socket time-outs so that a client that vanished does not hold a thread.
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->set_keep_alive_timeout(2);
    // A reply goes out in several writes (headers, then body); held back until the
    // client acknowledged the first, each waited out the client's delayed
    // acknowledgement, about 40 ms a request, which no real server costs its clients.
    server_->set_tcp_nodelay(true);
}

LocalServer::~LocalServer() { stop(); }

std::string LocalServer::origin() const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void LocalServer::setAccessLog(AccessLog log) {
    server_->set_logger([log](const httplib::Request& req, const httplib::Response& res) {
        log(req.method, req.path, res.status);
    });
}

bool LocalServer::sleepUnlessStopping(std::chrono::milliseconds d) const {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping_)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
}

void LocalServer::start() {
    if (port_ > 0) {
        if (!server_->bind_to_port("127.0.0.1", port_))
            throw std::runtime_error("port " + std::to_string(port_) + " on 127.0.0.1 is taken");
    } else {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalServer::stop() {
    if (stopping_.exchange(true))
        return;
    if (server_)
        server_->stop();
    if (thread_.joinable())
        thread_.join();
}

} // namespace servers
} // namespace sim
