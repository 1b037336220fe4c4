#pragma once
// The hand-over of new device listings from the listing worker to the GUI thread. Each
// listing comes with where every entry of the listing the GUI thread shows when it takes
// it is in the new one, found on the worker: the GUI thread keeps its selection on the
// same files across the new listing by a walk of indices, applied to the selection as it
// is when the listing is taken, so whatever the user chose while the listing ran is what
// is kept. One worker hands over at a time; the GUI thread takes.
#include "kestrix_manager/manage/ManageReport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace manage {

// A new listing as the GUI thread takes it.
struct TakenListing {
    // Null when none was handed over since the last take.
    std::shared_ptr<const DeviceListing> listing;
    // For each entry of the listing shown until now (by its index): the index of the
    // entry of the same path in the new one, or -1.
    std::vector<int32_t> placesOfShown;
};

class ListingHandOver {
public:
    // Where the entries of the listing shown are in the next one (EntryPlaces).
    using Places = std::function<std::vector<int32_t>(const DeviceListing& shown, const DeviceListing& next)>;

    // `shown`: the listing the GUI thread shows before the first take. `places`: the walk
    // that finds the places (EntryPlaces when null); a test takes a listing in its middle.
    explicit ListingHandOver(std::shared_ptr<const DeviceListing> shown, Places places = nullptr);

    // Worker: hands over a prepared listing (its path index made), with the places of the
    // entries of the listing shown in it. One handed over before and not taken yet is
    // replaced.
    void Hand(std::shared_ptr<const DeviceListing> listing);
    // GUI thread: the listing handed over since the last take, the one shown from now on.
    TakenListing Take();

private:
    const Places places_;
    std::mutex mutex_;
    std::shared_ptr<const DeviceListing> shown_;
    TakenListing pending_;
};

} // namespace manage
