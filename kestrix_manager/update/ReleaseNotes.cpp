/*
 * Holds fetched release notes for the page behind a mutex, and downloads them. A worker calls
 * store after FetchReleaseNotes; the page polls waiting and calls take, which empties the store so
 * each set of notes is taken once. ReleaseNotesMediaType maps a file name to the type the view is
 * told.
 */
#include "kestrix_manager/update/ReleaseNotes.h"

#include "kestrix_manager/update/KXUpdate_Web.h"
#include "Util/ProductData.h"

#include <cctype>

namespace update {

const char* const kReleaseNotesExtras[3] = {"vrex.png", "_kestrix-rgb.png", "RelNotesStyle.css"};

void ReleaseNotesStore::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    page_.clear();
    files_.clear();
}

void ReleaseNotesStore::store(std::string page, ReleaseNotesFiles files) {
    std::lock_guard<std::mutex> lock(mutex_);
    page_ = std::move(page);
    files_ = std::move(files);
}

bool ReleaseNotesStore::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !page_.empty();
}

bool ReleaseNotesStore::take(std::string& page, ReleaseNotesFiles& files) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (page_.empty())
        return false;
    page = std::move(page_);
    files = std::move(files_);
    // A moved-from string has no set content, so page_ is cleared for waiting() to read false
    // afterwards.
    page_.clear();
    files_.clear();
    return true;
}

bool FetchReleaseNotes(platform::http::HttpDownload& http, const std::string& base, const std::string& page,
                       ReleaseNotesFiles& out) {
    out.clear();
    std::string text;
    // The page is fetched first. Only when it arrives are the extras tried, and each one that
    // fails is skipped.
    if (!webupdate::download_text(http, base + "/" + page, text, false)) {
        out.clear();
        return false;
    }
    out.push_back({page, std::move(text)});
    for (const char* name : kReleaseNotesExtras) {
        std::string extra;
        if (webupdate::download_text(http, base + "/" + name, extra, false))
            out.push_back({name, std::move(extra)});
    }
    return true;
}

std::string ReleaseNotesFallbackBase() { return "https://" + product::ReleaseNotesHost() + "/support/releasenotes"; }

std::string ReleaseNotesMediaType(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // The extension follows the last dot and is lowercased: "Logo.PNG" gives image/png, while
    // "notes.tar.gz" looks up "gz" and falls to octet-stream. A name without a dot also falls to
    // octet-stream.
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html"}, {"htm", "text/html"},   {"css", "text/css"},    {"png", "image/png"},
        {"gif", "image/gif"},  {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"}, {"bmp", "image/bmp"},
        {"txt", "text/plain"},
    };
    for (const auto& [known, type] : kTypes)
        if (extension == known)
            return type;
    return "application/octet-stream";
}

} // namespace update
