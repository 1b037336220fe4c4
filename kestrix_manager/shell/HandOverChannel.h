#pragma once
// The single-instance channel's transport: a Unix stream socket in the user's private
// runtime folder. A second instance connects, sends one message and reads one byte back:
//
//   u32 topic length, topic bytes, u32 format, u32 data length, data bytes -> u8 taken
//
// (numbers little-endian). The running instance's server reads on a thread of its own,
// so a peer never blocks the window: each peer's lengths are checked before anything is
// kept (a topic of at most kMaxHandOverTopicBytes, data of at most one path and its zero
// byte), a peer that has not sent its whole message within its time limit is dropped,
// and only a few peers are served at once. What a message must hold (topic, format 17
// UTF-8 text with its zero byte, peer of the same user) is checked here too; the owner
// gets only messages that pass, and a line for every one refused.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxm {

inline constexpr std::size_t kMaxHandOverTopicBytes = 64;
// Peers served at once; further connections are closed at once.
inline constexpr std::size_t kMaxHandOverPeers = 8;

struct HandOverEvent {
    bool taken = false;  // a good message: `text` holds its path (may be empty)
    std::string text;
    std::string note;    // for a refused or dropped peer: what was wrong, for the log
};

class HandOverServer {
public:
    // Told of every message taken and every peer refused, on the server's thread.
    using Listener = std::function<void(const HandOverEvent&)>;

    explicit HandOverServer(Listener listener,
                            std::chrono::milliseconds peerTimeLimit = std::chrono::milliseconds(2000));
    ~HandOverServer();
    HandOverServer(const HandOverServer&) = delete;
    HandOverServer& operator=(const HandOverServer&) = delete;

    // Listens at socketPath (mode 0600; a stale socket of this user there is replaced,
    // anything else refused) and starts serving. False with `error` set on failure.
    bool Start(const std::string& socketPath, std::string* error = nullptr);
    // Stops serving and removes the socket.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One message of the wire, as SendHandOver sends it.
std::vector<char> HandOverWireMessage(const std::string& topic, int format, const std::vector<char>& data);

// Sends one message to the server at socketPath and waits for its answer, all within
// timeLimit; a socket not there yet, or refusing, is tried again until then (the server
// may be starting). Only a server of this user is sent anything. True when it took
// the message; `reached` (when given) tells whether a server was there at all.
bool SendHandOverBytes(const std::string& socketPath, const std::vector<char>& wire,
                       std::chrono::milliseconds timeLimit, std::string* why = nullptr, bool* reached = nullptr);

} // namespace kxm
