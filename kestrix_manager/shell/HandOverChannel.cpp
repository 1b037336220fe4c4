/*
 * Passes a text from a starting instance to the running one over a Unix stream socket. A message
 * is a topic length, the topic, a format, a data length, then the data, with each length and the
 * format as four little-endian bytes; the server answers one byte, 1 when the text is taken.
 * HandOverServer::Impl runs one thread that polls an eventfd, the listening socket and every peer,
 * gathers each message in stages and reports each outcome to the listener. SendHandOverBytes
 * sends, bounded by one time limit.
 */
#include "kestrix_manager/shell/HandOverChannel.h"

#include "kestrix_manager/shell/SingleInstanceChannel.h"
#include "platform/ListeningSocket.h"
#include "platform/LocalSocketTrust.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kxm {

namespace {

using Clock = std::chrono::steady_clock;

// Between tries to reach a channel that is not open yet.
constexpr std::chrono::milliseconds kConnectRetry{20};

constexpr const char* kRefusedFromInstance = "refused a file handed over by another instance: ";
constexpr std::size_t kHeadBytes = 4;  // each length and the format

// Reads four bytes at `at` as little-endian, the order PutU32 writes; bytes 05 00 00 00 give 5.
// The caller must have at + 4 bytes.
uint32_t U32At(const std::vector<char>& bytes, std::size_t at) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

void PutU32(std::vector<char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Always returns false so that a caller can write return Fail(error, text).
bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

bool Address(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL, which the copy includes.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One connected peer and how far its message has come.
struct Peer {
    int fd = -1;
    Clock::time_point deadline;
    std::vector<char> got;
    // Grows in stages: 4 for the topic length, then 12 plus the topic, then also the data. A topic
    // of 5 bytes and data of 10 give 4, 17, 27.
    std::size_t need = kHeadBytes;  // bytes wanted before the next look
    bool lengthsKnown = false;
};

} // namespace

struct HandOverServer::Impl {
    Listener listener;
    std::chrono::milliseconds limit;
    std::string path;
    ino_t inode = 0;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<Peer> peers;

    void Tell(bool taken, std::string text, std::string note) {
        HandOverEvent event;
        event.taken = taken;
        event.text = std::move(text);
        event.note = std::move(note);
        if (listener)
            listener(event);
    }

    void Accept() {
        for (;;) {
            // Accepted sockets are non-blocking, so a peer that stops sending makes recv in Read
            // return EAGAIN rather than hold the thread.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            // The user check comes before the peer cap, so a connection refused by
            // platform::PeerIsThisUser is always reported, while one over the cap is closed
            // without an event.
            if (!platform::PeerIsThisUser(fd)) {
                ::close(fd);
                Tell(false, {}, "refused a file handed over by another user");
                continue;
            }
            if (peers.size() >= kMaxHandOverPeers) {
                ::close(fd);
                continue;
            }
            Peer peer;
            peer.fd = fd;
            peer.deadline = Clock::now() + limit;
            peers.push_back(std::move(peer));
        }
    }

    // Reads what the peer has; false when it is done with (answered or refused).
    bool Read(Peer& peer) {
        while (peer.got.size() < peer.need) {
            char buffer[4096];
            // Never asks for more than the current stage needs, so got reaches need exactly and
            // Advance sees each stage once.
            const std::size_t want = std::min(sizeof buffer, peer.need - peer.got.size());
            const ssize_t n = ::recv(peer.fd, buffer, want, 0);
            if (n == 0)
                return false;  // gone before its message was whole
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            peer.got.insert(peer.got.end(), buffer, buffer + n);
            if (peer.got.size() == peer.need && !Advance(peer))
                return false;
        }
        return true;
    }

    // The next step once `need` bytes are in; false when the peer is done with.
    bool Advance(Peer& peer) {
        const uint32_t topicLength = U32At(peer.got, 0);
        if (peer.need == kHeadBytes) {
            // The topic length is checked before need grows, so the server never buffers a topic
            // longer than the limit.
            if (topicLength > kMaxHandOverTopicBytes) {
                Tell(false, {}, "refused a hand-over connection whose topic is too long");
                return false;
            }
            peer.need = 3 * kHeadBytes + topicLength;
            return true;
        }
        const std::size_t formatAt = kHeadBytes + topicLength;
        const uint32_t dataLength = U32At(peer.got, formatAt + kHeadBytes);
        // Advance runs a third time once the data is in, and lengthsKnown then skips straight to
        // Finish. With no data, Finish runs at once.
        if (!peer.lengthsKnown) {
            if (dataLength > MaxHandOverTextBytes() + 1) {
                Tell(false, {}, std::string(kRefusedFromInstance) + "longer than a path");
                return false;
            }
            peer.lengthsKnown = true;
            peer.need = 3 * kHeadBytes + topicLength + dataLength;
            if (dataLength > 0)
                return true;
        }
        Finish(peer, topicLength, static_cast<int>(U32At(peer.got, formatAt)));
        return false;
    }

    void Finish(Peer& peer, uint32_t topicLength, int format) {
        const std::string topic(peer.got.data() + kHeadBytes, topicLength);
        char answer = 0;
        if (topic != kHandOverTopic) {
            Tell(false, {}, "refused a hand-over connection for another topic");
        } else {
            const std::size_t dataAt = 3 * kHeadBytes + topicLength;
            std::string text, why;
            if (DecodeHandOver(peer.got.data() + dataAt, peer.got.size() - dataAt, format, &text, &why)) {
                answer = 1;
                Tell(true, std::move(text), {});
            } else {
                Tell(false, {}, kRefusedFromInstance + why);
            }
        }
        (void)!::send(peer.fd, &answer, 1, MSG_NOSIGNAL);
    }

    void Run() {
        while (!stop) {
            // fds[0] and fds[1] are the wake and listening sockets and fds[i + 2] is peers[i], so
            // peers must not change between building this list and reading revents.
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
            int wait = 200;
            const auto now = Clock::now();
            for (const Peer& p : peers) {
                fds.push_back({p.fd, POLLIN, 0});
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.deadline - now).count();
                // The wait is at most 200 ms and ends one millisecond after the nearest peer
                // deadline, so the check below finds that deadline passed. A peer 50 ms from its
                // deadline gives a wait of 51.
                wait = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, left + 1)));
            }
            if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
                break;
            // Stop sets the flag before writing the eventfd, so a wake-up ends the loop here.
            if (stop)
                break;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                Peer& p = peers[i];
                bool keep = true;
                if (fds[i + 2].revents)
                    keep = Read(p);
                // The deadline holds even for a peer that is still sending, so a slow trickle is
                // dropped as well.
                if (keep && Clock::now() >= p.deadline) {
                    Tell(false, {}, "dropped a hand-over connection that did not send its message in time");
                    keep = false;
                }
                if (!keep) {
                    ::close(p.fd);
                    p.fd = -1;
                }
            }
            peers.erase(std::remove_if(peers.begin(), peers.end(), [](const Peer& p) { return p.fd < 0; }),
                        peers.end());
            // Accept runs after the peer loop, so its new peers are appended only once fds no
            // longer has to line up with peers.
            if (fds[1].revents & POLLIN)
                Accept();
        }
        for (Peer& p : peers)
            ::close(p.fd);
        peers.clear();
    }
};

HandOverServer::HandOverServer(Listener listener, std::chrono::milliseconds peerTimeLimit)
    : impl_(std::make_unique<Impl>()) {
    impl_->listener = std::move(listener);
    impl_->limit = peerTimeLimit;
}

HandOverServer::~HandOverServer() {
    Stop();
}

bool HandOverServer::Start(const std::string& socketPath, std::string* error) {
    Stop();
    // Only reached while holding the instance lock: a socket of ours at the path is a
    // stale one of an instance that was killed, and is replaced.
    Impl& s = *impl_;
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0)
        return Fail(error, std::string("eventfd: ") + std::strerror(errno));
    s.listenFd = platform::ListenAtSocketPath(socketPath, SOCK_STREAM, 8, error);
    if (s.listenFd < 0) {
        Stop();
        return false;
    }
    struct stat st {};
    s.path = socketPath;
    // The socket's inode is kept so that Stop unlinks the path only while it still names this
    // socket.
    if (::lstat(socketPath.c_str(), &st) == 0)
        s.inode = st.st_ino;
    s.stop = false;
    // The thread holds a reference into the Impl that impl_ owns; Stop, which the destructor also
    // runs, joins the thread before the Impl goes.
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

void HandOverServer::Stop() {
    Impl& s = *impl_;
    // Every step checks its descriptor, so Stop does nothing harmful on a server that never
    // started or already stopped, and Start can call it after a partial failure.
    s.stop = true;
    if (s.wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(s.wakeFd, &one, sizeof one);
    }
    if (s.thread.joinable())
        s.thread.join();
    if (s.listenFd >= 0) {
        ::close(s.listenFd);
        // A later instance may already have put its own socket here.
        struct stat st {};
        if (!s.path.empty() && ::lstat(s.path.c_str(), &st) == 0 && st.st_ino == s.inode)
            ::unlink(s.path.c_str());
    }
    if (s.wakeFd >= 0)
        ::close(s.wakeFd);
    s.listenFd = s.wakeFd = -1;
    s.path.clear();
}

std::vector<char> HandOverWireMessage(const std::string& topic, int format, const std::vector<char>& data) {
    std::vector<char> out;
    PutU32(out, static_cast<uint32_t>(topic.size()));
    out.insert(out.end(), topic.begin(), topic.end());
    PutU32(out, static_cast<uint32_t>(format));
    PutU32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

bool SendHandOverBytes(const std::string& socketPath, const std::vector<char>& wire,
                       std::chrono::milliseconds timeLimit, std::string* why, bool* reached) {
    // reached turns true only when the socket becomes writable after connecting, so a caller can
    // tell an instance that gave no answer from no instance at all.
    if (reached)
        *reached = false;
    const auto deadline = Clock::now() + timeLimit;
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(0, ms));
    };
    sockaddr_un addr{};
    if (!Address(socketPath, addr))
        return Fail(why, "socket path empty or too long");
    struct Closer {
        int fd = -1;
        // Closes the socket on every return; the retry loop resets fd to -1 after its own close so
        // the socket is not closed twice.
        ~Closer() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer;
    // The running instance takes the instance lock before it opens its channel: a start
    // in between finds no socket yet, or the one a killed instance left, which refuses.
    // Until the time limit, that is an instance still starting.
    for (;;) {
        closer.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (closer.fd < 0)
            return Fail(why, std::strerror(errno));
        // On a non-blocking socket, EINPROGRESS or EAGAIN means the connect goes on, and the
        // POLLOUT wait below waits for it to finish.
        if (::connect(closer.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EAGAIN ||
            errno == EINPROGRESS)
            break;
        const int error = errno;
        // Only a refused or missing socket is retried, every 20 ms while more than that is left.
        // With a limit of 100 ms, tries fall roughly at 0, 20, 40, 60 and 80 ms.
        if ((error != ECONNREFUSED && error != ENOENT) || left() <= kConnectRetry.count())
            return Fail(why, std::strerror(error));
        ::close(closer.fd);
        closer.fd = -1;
        std::this_thread::sleep_for(kConnectRetry);
    }
    const int fd = closer.fd;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left()) <= 0)
        return Fail(why, "no answer");
    if (reached)
        *reached = true;
    // This check runs before any byte is sent, so nothing is sent when platform::PeerIsThisUser
    // refuses the peer.
    if (!platform::PeerIsThisUser(fd))
        return Fail(why, "the server runs as another user");
    std::size_t sent = 0;
    while (sent < wire.size()) {
        const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        // A send of 0 bytes or EAGAIN waits for the socket to take more, bounded by what is left
        // of the limit.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return Fail(why, std::strerror(errno));
        p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, left()) <= 0)
            return Fail(why, "the server stopped reading");
    }
    p = {fd, POLLIN, 0};
    char answer = 0;
    if (::poll(&p, 1, left()) <= 0 || ::recv(fd, &answer, 1, 0) != 1)
        return Fail(why, "no answer");
    // Only an answer byte of 1 is success. A 0, which the server sends for a refused text or
    // another topic, gives "refused".
    return answer == 1 || Fail(why, "refused");
}

} // namespace kxm
