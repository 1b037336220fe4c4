// New device listings handed from the listing worker to the GUI thread: each comes with
// where the entries of the listing shown are in it, so a selection keeps its files; a
// listing not taken before the next one is replaced, and the places are always from the
// listing the GUI thread shows.
#include "kestrix_manager/manage/ListingHandOver.h"

#include "kestrix_manager/manage/DeviceFileList.h"
#include "kestrix_manager/manage/DeviceListing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using manage::ListingHandOver;

// A prepared listing of these "folder/name" paths, in this order.
std::shared_ptr<const DeviceListing> Listing(const std::vector<std::string>& paths) {
    auto listing = std::make_shared<DeviceListing>();
    for (const auto& path : paths) {
        const size_t slash = path.find('/');
        listing->entries.emplace_back(path.substr(slash + 1), path.substr(0, slash));
    }
    PrepareDeviceListing(*listing);
    return listing;
}

TEST(ListingHandOver, EachEntryShownIsPlacedOnTheEntryOfItsPathInTheNewListing) {
    ListingHandOver handOver(Listing({"maps/a.ptm", "datalog/b.log", "maps/c.ptm", "datalog/a.ptm"}));
    EXPECT_FALSE(handOver.Take().listing) << "nothing was handed over";

    // Moved, gone, a name met in another folder, and a new file.
    const auto next = Listing({"maps/new.ptm", "maps/c.ptm", "maps/a.ptm", "datalog/b.log.gz"});
    handOver.Hand(next);
    const auto taken = handOver.Take();
    EXPECT_EQ(taken.listing, next);
    EXPECT_EQ(taken.placesOfShown, (std::vector<int32_t>{2, -1, 1, -1}));
    EXPECT_FALSE(handOver.Take().listing) << "taken twice";

    // The next one is placed against the listing taken, now the one shown.
    handOver.Hand(Listing({"datalog/b.log.gz", "maps/a.ptm"}));
    EXPECT_EQ(handOver.Take().placesOfShown, (std::vector<int32_t>{-1, -1, 1, 0}));
}

// The GUI thread missed a listing (two came before it took one): the last replaces the
// other, placed against the listing still shown, so a file that the missed listing did
// not hold keeps its place in the last.
TEST(ListingHandOver, AListingNotTakenIsReplacedAndThePlacesAreFromTheListingShown) {
    ListingHandOver handOver(Listing({"maps/a.ptm", "maps/b.ptm"}));
    handOver.Hand(Listing({"maps/b.ptm"}));
    const auto last = Listing({"maps/x.ptm", "maps/b.ptm", "maps/a.ptm"});
    handOver.Hand(last);
    const auto taken = handOver.Take();
    EXPECT_EQ(taken.listing, last);
    EXPECT_EQ(taken.placesOfShown, (std::vector<int32_t>{2, 1}));
}

// The GUI thread takes the listing waiting while the worker walks the next one against
// it: the walk is made again against the listing taken, now the one shown, so the places
// are from the listing the GUI thread shows when it takes the new one.
TEST(ListingHandOver, AListingTakenMidWalkIsWalkedAgainAgainstTheListingNowShown) {
    ListingHandOver* self = nullptr;
    int walks = 0;
    std::shared_ptr<const DeviceListing> takenMidWalk;
    ListingHandOver handOver(Listing({"maps/a.ptm", "maps/b.ptm"}),
                             [&](const DeviceListing& shown, const DeviceListing& next) {
                                 if (++walks == 2)  // the second hand-over's walk: the GUI thread takes meanwhile
                                     takenMidWalk = self->Take().listing;
                                 return EntryPlaces(shown.entries, next.pathIndex);
                             });
    self = &handOver;
    const auto waiting = Listing({"maps/b.ptm", "maps/c.ptm"});
    handOver.Hand(waiting);
    const auto last = Listing({"maps/c.ptm", "maps/x.ptm", "maps/b.ptm"});
    handOver.Hand(last);
    EXPECT_EQ(takenMidWalk, waiting);
    EXPECT_EQ(walks, 3);
    const auto taken = handOver.Take();
    EXPECT_EQ(taken.listing, last);
    EXPECT_EQ(taken.placesOfShown, (std::vector<int32_t>{2, 0}));  // of b and c, as `waiting` lists them
}

} // namespace
