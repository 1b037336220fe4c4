/*
 * Answers HTTP requests on a local server from a folder of files and from generated bodies, with
 * per-path faults and per-path GET and HEAD counts. The constructor registers a single catch-all
 * handler. Handle reads the path's counts, faults and generated size under mutex_, then applies
 * the faults in a fixed order: delay, redirect, HEAD failure, GET failure. It then serves the body
 * through a content provider that reads the file with pread, or fills bytes from one repeating
 * table. Tests change faults_ and generated_ and read counts_ through the public methods while
 * requests run, so every access to these maps takes mutex_.
 */
#include "sim/servers/StaticUpdateServer.h"

#include <httplib.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace servers {

namespace {

// The largest body piece produced per provider call; a larger request is served over several
// calls.
constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint64_t kPeriod = 1048573;  // a prime, so the pattern does not align with chunks

// The table is built once, on first use, by a xorshift generator; function-local static
// initialisation is thread-safe, so concurrent first requests see one table.
const std::vector<char>& Pattern() {
    static const std::vector<char> table = [] {
        std::vector<char> t(kPeriod);
        std::uint32_t x = 0x2545F491u;
        for (auto& c : t) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x >> 24);
        }
        return t;
    }();
    return table;
}

// Copies across wrap-arounds of the table. Example: offset kPeriod-2 with length 5 copies the
// table's last 2 bytes, then its first 3.
void FillGenerated(char* out, std::uint64_t offset, std::size_t length) {
    const auto& t = Pattern();
    while (length > 0) {
        const std::size_t at = static_cast<std::size_t>(offset % kPeriod);
        const std::size_t n = std::min<std::size_t>(length, kPeriod - at);
        std::copy(t.data() + at, t.data() + at + n, out);
        out += n;
        offset += n;
        length -= n;
    }
}

// Splits on '/' and refuses any segment that is exactly "..": "a/../b" fails, "a/..b" passes. The
// loop runs while start <= size, so the last segment is checked too. It also refuses embedded NUL
// bytes.
bool SafePath(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return path.find('\0') == std::string::npos;
}

void HtmlError(httplib::Response& res, int status) {
    res.status = status;
    res.set_content("<html><head><title>" + std::to_string(status) +
                        "</title></head><body><h1>Error " + std::to_string(status) +
                        "</h1></body></html>\n",
                    "text/html");
}

// Where a body's bytes come from: a file of the tree or a generated body.
struct Source {
    // -1 means the body is generated, not read from a file; the destructor closes any real
    // descriptor.
    int fd = -1;
    std::uint64_t size = 0;
    ~Source() {
        if (fd >= 0)
            ::close(fd);
    }
    // pread may return fewer bytes than asked, hence the loop. Zero (end of file, e.g. the file
    // shrank after fstat) or an error makes the read fail, and the provider then ends the
    // transfer.
    bool Read(char* out, std::uint64_t offset, std::size_t length) const {
        if (fd < 0) {
            FillGenerated(out, offset, length);
            return true;
        }
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
};

} // namespace

// Same table and modulo as FillGenerated, so a test can check any received byte against this.
char StaticUpdateServer::GeneratedByte(std::uint64_t offset) { return Pattern()[offset % kPeriod]; }

StaticUpdateServer::StaticUpdateServer(std::string root, Scheme scheme, const CertificateSet* certs, int port)
    : LocalServer(scheme, certs, port), root_(std::move(root)) {
    // The handler registered for GET also receives HEAD requests; Handle tells them apart by
    // req.method.
    server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(&req, &res); });
    // Starts only after the route is registered, so no request arrives before there is a handler.
    start();
}

// Stops here rather than in the base class, because the derived members (maps, root_) are
// destroyed before the base destructor runs, and the handlers capture this.
StaticUpdateServer::~StaticUpdateServer() { stop(); }

// Plain concatenation: baseUrl("support/x/") gives origin() + "/support/x/".
std::string StaticUpdateServer::baseUrl(const std::string& prefix) const { return origin() + "/" + prefix; }

void StaticUpdateServer::addGenerated(const std::string& path, std::uint64_t size) {
    std::lock_guard<std::mutex> g(mutex_);
    generated_[path] = size;
}

void StaticUpdateServer::setFaults(const std::string& path, const PathFaults& faults) {
    std::lock_guard<std::mutex> g(mutex_);
    // Replaces earlier faults and resets gets to 0, so the "first k GETs" rules count from this
    // call.
    faults_[path] = SetFaults{faults, 0};
}

void StaticUpdateServer::clearFaults() {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.clear();
}

int StaticUpdateServer::getCount(const std::string& path) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = counts_.find(path);
    // An unseen path counts 0. Handle adds an entry for every path requested, including ones
    // answered 404.
    return it == counts_.end() ? 0 : it->second.get;
}

int StaticUpdateServer::headCount(const std::string& path) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second.head;
}

void StaticUpdateServer::resetCounts() {
    std::lock_guard<std::mutex> g(mutex_);
    counts_.clear();
}

void StaticUpdateServer::Handle(const void* request, void* response) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    const bool head = req.method == "HEAD";
    // Drops the leading "/", so "/a/b.txt" is looked up as "a/b.txt".
    const std::string path = req.path.empty() ? std::string() : req.path.substr(1);

    PathFaults f;
    int n = 0;
    std::uint64_t generatedSize = 0;
    bool generated = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        Counts& c = counts_[path];
        head ? ++c.head : ++c.get;
        auto it = faults_.find(path);
        if (it != faults_.end()) {
            f = it->second.faults;
            if (!head)
                n = ++it->second.gets;
        }
        auto gen = generated_.find(path);
        if (gen != generated_.end()) {
            generated = true;
            generatedSize = gen->second;
        }
    }
    // A false return from sleepUnlessStopping cuts the wait short and answers 503 instead of the
    // delayed response.
    if (f.delayMs > 0 && !sleepUnlessStopping(std::chrono::milliseconds(f.delayMs)))
        return HtmlError(res, 503);
    // The redirect comes before the HEAD and GET failures, so a redirected path never reaches
    // them.
    if (!f.redirectTo.empty()) {
        res.status = 302;
        res.set_header("Location", f.redirectTo);
        res.set_content("<html><body>Moved</body></html>\n", "text/html");
        return;
    }
    if (head && f.headFails)
        return HtmlError(res, 500);
    // With failFirstGets 2, GETs 1 and 2 get failStatus and GET 3 is served; with 0, every GET
    // fails.
    if (!head && f.failStatus > 0 && (f.failFirstGets == 0 || n <= f.failFirstGets))
        return HtmlError(res, f.failStatus);

    // Shared because the content provider outlives this call. The lambda keeps the Source, and
    // with it the open file, alive until the transfer ends, and its destructor closes the file on
    // the early 404 returns.
    auto source = std::make_shared<Source>();
    if (generated) {
        source->size = generatedSize;
    } else {
        // An empty root serves generated bodies only; an unsafe path gets 404, the same answer as
        // a missing file.
        if (root_.empty() || !SafePath(path))
            return HtmlError(res, 404);
        const std::string file = root_ + "/" + path;
        struct stat st {};
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return HtmlError(res, 404);
        // Stored before fstat, so the 404 return just below still closes the descriptor.
        source->fd = fd;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return HtmlError(res, 404);
        source->size = static_cast<std::uint64_t>(st.st_size);
    }

    // An immediately finished chunked body lets HEAD answer without a Content-Length.
    if (head && f.headWithoutLength) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [](size_t, httplib::DataSink& sink) { sink.done(); return true; });
        return;
    }
    // Handled apart so an empty file answers with an empty body.
    if (source->size == 0) {
        res.set_content(std::string(), "application/octet-stream");
        return;
    }
    // The provider's offset keeps growing, so the body continues through the table; it ends only
    // when stopping() is true or the client stops reading.
    if (!head && f.endlessBody) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this](size_t offset, httplib::DataSink& sink) {
                                             std::vector<char> buf(kChunk);
                                             FillGenerated(buf.data(), offset, buf.size());
                                             return !stopping() && sink.write(buf.data(), buf.size());
                                         });
        return;
    }
    // Only GETs numbered 1 to corruptFirstGets are altered: with corruptFirstGets 1, the first GET
    // after setFaults is corrupted and the second is not.
    const bool corrupt = !head && n > 0 && n <= f.corruptFirstGets;
    // The announced length is claimedLength when that is set. When it exceeds the real size, the
    // provider returns false once offset reaches the size, so the transfer ends short of the
    // announced length.
    res.set_content_provider(
        static_cast<size_t>(f.claimedLength >= 0 ? static_cast<std::uint64_t>(f.claimedLength) : source->size),
        "application/octet-stream",
        [this, source, f, corrupt](size_t offset, size_t length, httplib::DataSink& sink) {
            if ((f.dropAfter >= 0 && static_cast<long long>(offset) >= f.dropAfter) || offset >= source->size)
                return false;
            if (f.stallAfter >= 0 && static_cast<long long>(offset) >= f.stallAfter) {
                sleepUnlessStopping(std::chrono::seconds(30));
                return false;
            }
            // A piece never passes the body's end or kChunk, even if the caller asks for more.
            std::size_t want = std::min<std::size_t>({length, kChunk, static_cast<std::size_t>(source->size - offset)});
            // Twenty pieces a second, or one byte at a time for rates below that.
            if (f.bytesPerSecond > 0)
                want = std::min<std::size_t>(want, std::max<long long>(1, f.bytesPerSecond / 20));
            // Cuts the piece so it ends exactly at a drop or stall limit. With dropAfter 1000, the
            // first call sends 1000 bytes, and the next call, at offset 1000, returns false.
            for (long long limit : {f.dropAfter, f.stallAfter})
                if (limit >= 0 && static_cast<long long>(offset) < limit)
                    want = std::min<std::size_t>(want, static_cast<std::size_t>(limit - static_cast<long long>(offset)));
            std::vector<char> buf(want);
            if (!source->Read(buf.data(), offset, want))
                return false;
            // Flips bytes at absolute offsets that are multiples of 512: a 256 KiB piece from
            // offset 0 has 512 bytes changed.
            if (corrupt)
                for (std::size_t i = 0; i < want; ++i)
                    if ((offset + i) % 512 == 0)
                        buf[i] = static_cast<char>(buf[i] ^ 0x5A);
            // Sleeps in proportion to the piece: at 1000 bytes a second, a 50-byte piece waits 50
            // ms; at 10 bytes a second, pieces are 1 byte and wait 100 ms each.
            if (f.bytesPerSecond > 0 &&
                !sleepUnlessStopping(std::chrono::milliseconds(static_cast<long long>(want) * 1000 / f.bytesPerSecond)))
                return false;
            if (!sink.write(buf.data(), buf.size()))
                return false;
            // Sends the extra bytes right after the last real byte, beyond the announced length.
            if (offset + want == source->size && f.extraBytes > 0) {
                std::string extra(static_cast<std::size_t>(f.extraBytes), 'X');
                sink.write(extra.data(), extra.size());
            }
            return true;
        });
}

} // namespace servers
} // namespace sim
