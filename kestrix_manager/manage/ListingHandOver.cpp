#include "kestrix_manager/manage/ListingHandOver.h"

#include "kestrix_manager/manage/DeviceFileList.h"

#include <utility>

namespace manage {

ListingHandOver::ListingHandOver(std::shared_ptr<const DeviceListing> shown, Places places)
    : places_(std::move(places)), shown_(std::move(shown)) {}

void ListingHandOver::Hand(std::shared_ptr<const DeviceListing> listing) {
    std::shared_ptr<const DeviceListing> base;
    std::vector<int32_t> places;
    TakenListing replaced;  // let go of after the lock: freeing a listing takes a while
    for (bool placed = false;; placed = true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (placed && base == shown_) {
                replaced = std::exchange(pending_, TakenListing{std::move(listing), std::move(places)});
                return;
            }
            base = shown_;
        }
        // The walk over every entry, with the lock free. Should the GUI thread take the
        // listing waiting meanwhile, it shows another: the walk is made again for that one
        // (once: nothing else waits to be taken).
        if (!base)
            places.clear();
        else
            places = places_ ? places_(*base, *listing) : EntryPlaces(base->entries, listing->pathIndex);
    }
}

TakenListing ListingHandOver::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.listing)
        shown_ = pending_.listing;
    return std::exchange(pending_, TakenListing{});
}

} // namespace manage
