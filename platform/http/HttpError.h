#pragma once
// Why an HTTP transfer failed, in the terms a caller acts on.
#include <string>

namespace platform {
namespace http {

enum class HttpError {
    None,
    Aborted,       // the caller's abort flag
    TimedOut,      // connect, low-speed or total time-out
    Connect,       // name resolution or connection refused
    Tls,           // handshake or certificate verification failed
    HttpStatus,    // a reply came with a status outside 200-299
    TooLarge,      // body above the size cap
    Truncated,     // the connection ended before the announced body was complete
    BadUrl,        // malformed URL or a scheme other than http and https
    Redirect,      // redirect refused (too many, or to another scheme than allowed)
    Write,         // the sink or the local file refused the bytes
    Transport,     // any other transfer failure
};

// "aborted", "timed out", ...: stable short texts for log lines.
const char* HttpErrorName(HttpError error);

} // namespace http
} // namespace platform
