// kxhttp: the program's own HTTP layers from the command line, to try them against
// kxserve (a test build trusts the CA named by KX_TEST_CA_FILE).
//
//   kxhttp get URL [FILE]          download (to FILE, whole or not at all), with progress
//   kxhttp head URL                the announced length
//   kxhttp api METHOD BASE PATH [BODY [TOKEN]]   one web API request
//   kxhttp session BASE [SERIAL]   challenge, the simulated device's answer, token,
//                                  then an update check with it
#include "Util/FileDownloadSink.h"
#include "platform/http/HttpDownload.h"
#include "sim/Handshake.h"
#include "webapi/WebApiJson.h"
#include "webapi/WebApiTransport.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

using namespace platform::http;

namespace {

// Reports the download's begin, progress and end on stderr, so stdout holds only the fetched body
// or the head result.
struct Printer : DownloadEventSink {
    void OnBegin(int, const std::string& url) override { std::cerr << "begin " << url << "\n"; }
    void OnProgress(const DownloadProgress& p) override {
        // The byte counts are printed with no decimals, and the rate is divided by 1024 to give
        // KiB/s.
        std::fprintf(stderr, "  %.0f of %.0f bytes, %.1f KiB/s\n", p.doneBytes, p.totalBytes, p.bytesPerSecond / 1024);
    }
    void OnEnd(int, const std::string&, long status, bool ok) override {
        std::cerr << "end: status " << status << (ok ? ", complete" : ", failed") << "\n";
    }
};

// Prints either the transport error or the status and body, adding a newline only when the body is
// empty or does not end in one.
void Show(const webapi::Response& r) {
    if (r.error)
        std::cout << "transport error: " << r.error.message << "\n";
    else
        std::cout << r.status_code << " " << r.text << (r.text.empty() || r.text.back() != '\n' ? "\n" : "");
}

// Returns 2 so that each caller can return it directly as the exit status for bad usage.
int Usage() {
    std::cerr << "usage: kxhttp get URL [FILE] | head URL | api METHOD BASE PATH [BODY [TOKEN]] |"
                 " session BASE [SERIAL]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Every command takes at least one argument after its name: a URL or BASE.
    if (argc < 3)
        return Usage();
    const std::string cmd = argv[1];
    if (cmd == "get" || cmd == "head") {
        Printer printer;
        std::atomic<bool> cancel{false};
        HttpDownload dl(argv[2], &printer, kFileDownloadEventId, kAllEvents, &cancel);
        bool ok = false;
        std::string text;
        // With FILE the body goes through GetToFile; without it the body is kept in memory and
        // printed to stdout once the download succeeds.
        if (cmd == "head")
            ok = dl.Head("");
        else if (argc > 3)
            ok = util::GetToFile(dl, "", argv[3]);
        else
            ok = dl.Get("", text);
        if (!ok) {
            std::cerr << "kxhttp: " << dl.ErrorText() << "\n";
            return 1;
        }
        if (cmd == "head")
            std::cout << "status " << dl.GetResponseCode() << ", length " << dl.GetContentLength() << "\n";
        else if (argc <= 3)
            std::cout << text;
        return 0;
    }
    // Fewer than three arguments after "api" fall through to the Usage call at the end.
    if (cmd == "api" && argc >= 5) {
        const std::string method = argv[2], base = argv[3], path = argv[4];
        const std::string body = argc > 5 ? argv[5] : "";
        const std::string token = argc > 6 ? argv[6] : "";
        // Only GET, PATCH and POST are accepted, and only POST carries the token. Any response,
        // even an error status, is shown and still exits 0.
        if (method == "GET")
            Show(webapi::http_get(base, path));
        else if (method == "PATCH")
            Show(webapi::http_patch(base, path, body));
        else if (method == "POST")
            Show(webapi::http_post(base, path, body, token));
        else
            return Usage();
        return 0;
    }
    if (cmd == "session") {
        const std::string base = argv[2];
        // SERIAL is read as hex, so "21012345" gives 0x21012345, which is also the default when it
        // is left out.
        const uint32_t serial = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)) : 0x21012345u;
        std::cout << "> GET api/v1/challenge\n";
        const webapi::Response c = webapi::http_get(base, "api/v1/challenge");
        Show(c);
        Json::Value doc;
        std::string challenge;
        // The session stops with exit 1 unless the reply is a 200 whose JSON object holds a
        // 32-character "challenge" text.
        if (c.error || c.status_code != 200 || !webapi::parse_object(c.text, doc) ||
            !webapi::read_text(doc, "challenge", challenge) || challenge.size() != 32)
            return 1;
        const std::string handshake = sim::HandshakeText(challenge, serial, "B1");
        std::cout << "> PATCH api/v1/kestrixs (the simulated device's answer)\n";
        const webapi::Response t = webapi::http_patch(base, "api/v1/kestrixs", handshake);
        Show(t);
        std::string token;
        // Accepting the handshake must answer 202 with a "token" text; anything else exits 1 after
        // the reply is shown.
        if (t.status_code != 202 || !webapi::parse_object(t.text, doc) || !webapi::read_text(doc, "token", token))
            return 1;
        Json::Value query(Json::objectValue);
        query["original_serial"] = "21012345";
        query["updater_type"] = "usb";
        std::cout << "> POST api/v1/firmware/update_check (with the token)\n";
        Show(webapi::http_post(base, "api/v1/firmware/update_check", webapi::write_json(query), token));
        // The same check without the token shows how the API answers an unauthenticated request.
        // Both replies are printed, and the exit status is 0 either way.
        std::cout << "> POST api/v1/firmware/update_check (without it)\n";
        Show(webapi::http_post(base, "api/v1/firmware/update_check", webapi::write_json(query), ""));
        return 0;
    }
    return Usage();
}
