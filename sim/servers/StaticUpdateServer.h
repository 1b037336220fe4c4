#pragma once
// The static update server for tests and for trying the program: serves the files of
// a folder (the generated update tree) and any generated bodies added by path, over
// http or https on 127.0.0.1, with faults set per path and request counts.
//
// Paths are the URL paths without the leading "/" ("support/kestrix/MODEL/version.txt").
// GET and HEAD answer 200 with a Content-Length, 404 for what is not there.
#include "sim/servers/LocalServer.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace sim {
namespace servers {

// "First k GETs" count from when the faults were set.
struct PathFaults {
    int corruptFirstGets = 0;   // the first k GETs get a body with bytes changed
    int failFirstGets = 0;      // the first k GETs get `failStatus` (0 k with a status: always)
    int failStatus = 0;         // 404, 500, ...; the body is an HTML error page
    bool headWithoutLength = false;
    bool headFails = false;     // HEAD answers 500
    long long stallAfter = -1;  // send this many body bytes, then nothing for 30 s
    long long dropAfter = -1;   // send this many body bytes, then close the connection
    long long extraBytes = 0;   // send this many bytes more than the announced length
    long long claimedLength = -1;  // HEAD and GET announce this length (a file claimed
                                   // to be 1 TB), the file's own bytes follow
    long long bytesPerSecond = 0;  // throttle the body (1: a byte a second)
    bool endlessBody = false;   // GET: a body without a length that never ends (HEAD
                                // still tells the file's length)
    std::string redirectTo;     // answer 302 with this Location
    long long delayMs = 0;      // wait this long before answering at all
};

class StaticUpdateServer : public LocalServer {
public:
    // Serves `root` (may be empty: generated bodies only).
    StaticUpdateServer(std::string root, Scheme scheme = Scheme::Http,
                       const CertificateSet* certs = nullptr, int port = 0);
    ~StaticUpdateServer() override;

    // "origin/" + prefix, e.g. baseUrl("support/kestrix/") for the update base.
    std::string baseUrl(const std::string& prefix = std::string()) const;

    // A body of `size` deterministic bytes at `path`, made as it is sent (a large
    // file for benchmarks costs no disk and no memory).
    void addGenerated(const std::string& path, std::uint64_t size);
    // The byte at `offset` of every generated body.
    static char GeneratedByte(std::uint64_t offset);

    void setFaults(const std::string& path, const PathFaults& faults);
    void clearFaults();

    int getCount(const std::string& path) const;
    int headCount(const std::string& path) const;
    void resetCounts();

private:
    struct Counts {
        int get = 0;
        int head = 0;
    };
    void Handle(const void* request, void* response);

    std::string root_;
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t> generated_;
    struct SetFaults {
        PathFaults faults;
        int gets = 0;  // since they were set
    };
    std::map<std::string, SetFaults> faults_;
    std::map<std::string, Counts> counts_;
};

} // namespace servers
} // namespace sim
