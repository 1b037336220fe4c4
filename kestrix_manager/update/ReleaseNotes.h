#pragma once
// The firmware release notes a check fetched and the page has not shown yet: the page's
// name and its files (page, images, style sheet) as downloaded. The check worker fills
// it; the page takes it on the GUI thread. Only whole values cross the lock.
#include "platform/http/HttpDownload.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace update {

struct ReleaseNotesFile {
    std::string name;
    std::string content;  // raw bytes
};
using ReleaseNotesFiles = std::vector<ReleaseNotesFile>;

class ReleaseNotesStore {
public:
    void clear();
    void store(std::string page, ReleaseNotesFiles files);
    bool waiting() const;
    // Moves the notes out; false (and nothing moved) when none wait.
    bool take(std::string& page, ReleaseNotesFiles& files);

private:
    mutable std::mutex mutex_;
    std::string page_;
    ReleaseNotesFiles files_;
};

// The names a release-notes folder holds besides the page, in download order.
extern const char* const kReleaseNotesExtras[3];

// Downloads base + "/" + name for the page and then each extra through `http` (whose own
// base is empty). False, with `out` empty, when the page itself cannot be fetched; a
// missing extra is left out.
bool FetchReleaseNotes(platform::http::HttpDownload& http, const std::string& base, const std::string& page,
                       ReleaseNotesFiles& out);

// Where the notes lie when the firmware's folder has none ("/support/releasenotes" on
// the release-notes host).
std::string ReleaseNotesFallbackBase();

// The media type a notes file is shown as, by its name's extension ("text/html",
// "image/png", "text/css", ...; "application/octet-stream" when unknown). The view is
// told it with the file, so it never looks a type up in the desktop's type database,
// whose first reading holds the window's thread for a long while on a busy machine.
std::string ReleaseNotesMediaType(const std::string& name);

// The largest page, image or style sheet accepted.
constexpr long long kMaxReleaseNotesFileBytes = 4 << 20;

} // namespace update
