#include "kestrix_manager/update/ReleaseNotes.h"

#include "kestrix_manager/update/KXUpdate_Web.h"
#include "Util/ProductData.h"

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
    page_.clear();
    files_.clear();
    return true;
}

bool FetchReleaseNotes(platform::http::HttpDownload& http, const std::string& base, const std::string& page,
                       ReleaseNotesFiles& out) {
    out.clear();
    std::string text;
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

} // namespace update
