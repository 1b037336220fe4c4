/*
 * Checks how map files are kept or dropped for a device. Each case writes map files with a given
 * vehicle, passes them with a part number and device settings to Maps::SelectMapsForDevice, and
 * compares the kept paths, the excluded count and the mismatch flag. Device settings carry an
 * install state and an ID for both the ECU and the transmission. WriteMap and the pack writer
 * produce enciphered map XML, so the selection reads the vehicle as it would from real files.
 * Product-data overrides set in a test are cleared in TearDown, so exemption prefixes do not reach
 * other tests.
 */
#include "maps/MapSelection.h"

#include "maps/MapPackExtract.h"
#include "sim/MapPackWriter.h"

#include "Util/ProductData.h"
#include "sim/MapFileWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// A map file whose vehicle is `vehicleId` (none when empty).
std::string WriteMap(const kxtest::TempDir& dir, const std::string& name, const std::string& vehicleId) {
    // Only the vehicle ID in the ECU data varies between maps; the map is built as XML and then
    // enciphered.
    Maps::MapHeader h;
    Maps::MapEcuData e;
    e.vehicleID = vehicleId;
    const sim::Bytes bytes = sim::EncipherMap(sim::MapXml(h, e, {1}));
    // Returns the full path of the written file, which is the form the selection reports back in
    // keptMaps.
    return dir.write(name, std::string(bytes.begin(), bytes.end())).string();
}

// Install states are plain ints; the case table below shows what 0, 1, 2 and -1 lead to.
kx::DeviceSettings Device(int ecuState, const std::string& vehicle, int transState = 0,
                          const std::string& transmission = "") {
    kx::DeviceSettings s;
    s.ecuInstallState = ecuState;
    s.vehicleId = vehicle;
    s.transInstallState = transState;
    s.transmissionId = transmission;
    return s;
}

class MapSelection : public ::testing::Test {
protected:
    void TearDown() override { product::ClearOverrides(); }
    kxtest::TempDir dir;
};

TEST_F(MapSelection, KeepsTheMapsThatFitTheVehicle) {
    Maps::MapPackExtractResult files;
    // notes.txt sits among the maps, but in every case it is neither in keptMaps nor in
    // excludedCount, so at most 4 of the 5 files are counted.
    files.anyExtracted = true;
    files.filesToSend = {WriteMap(dir, "abc.ptm", "ABC"), WriteMap(dir, "lower.ptm", "abc"),
                         WriteMap(dir, "tr.ptm", "TR_SD"), dir.write("notes.txt", "text").string(),
                         WriteMap(dir, "other.ptm", "XYZ")};
    const std::string abc = files.filesToSend[0], lower = files.filesToSend[1], tr = files.filesToSend[2],
                      other = files.filesToSend[4];
    // With ECU state 1 and vehicle ABC_CF, the ID normalizes to ABC, so abc.ptm is kept. lower.ptm
    // (abc), tr.ptm and other.ptm are excluded, 3 in all, which shows matching is case-sensitive.
    // With transmission TR installed, tr.ptm's TR_SD normalizes to TR and is kept too. States 0
    // and -1 keep all four maps, while ECU state 2 keeps none.
    const struct {
        const char* name;
        kx::DeviceSettings device;
        Names kept;
        int excluded;
    } cases[] = {
        {"in no vehicle", Device(0, "ZZZ"), {abc, lower, tr, other}, 0},
        {"no codes", Device(-1, "ZZZ", -1, "ZZZ"), {abc, lower, tr, other}, 0},
        {"ECU installed, suffix removed", Device(1, "ABC_CF"), {abc}, 3},
        {"both installed", Device(1, "ABC", 1, "TR"), {abc, tr}, 2},
        {"transmission only", Device(0, "ABC", 1, "TR_CF"), {tr}, 3},
        {"recovery", Device(2, "ABC", 0, "TR"), {}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No product-data override is set here, so this part number is not exempt and vehicle
        // matching applies.
        const Maps::KxMapVerificationResult r = Maps::SelectMapsForDevice(files, "KX-XAA-0001", c.device);
        EXPECT_EQ(r.keptMaps, c.kept);
        EXPECT_EQ(r.excludedCount, c.excluded);
        // vehicleMismatch is expected exactly when at least one map was excluded.
        EXPECT_EQ(r.vehicleMismatch, c.excluded > 0);
    }
}

// A map without a vehicle read after one that fits must not pass as fitting.
TEST_F(MapSelection, MapWithoutVehicleIsNotJudgedByThePreviousMap) {
    Maps::MapPackExtractResult files;
    files.filesToSend = {WriteMap(dir, "fits.ptm", "ABC"), WriteMap(dir, "none.ptm", "")};
    // Each map is judged on its own vehicle, so the empty one counts as excluded rather than
    // taking ABC from fits.ptm.
    const Maps::KxMapVerificationResult r = Maps::SelectMapsForDevice(files, "KX-XAA-0001", Device(1, "ABC"));
    EXPECT_EQ(r.keptMaps, Names{files.filesToSend[0]});
    EXPECT_EQ(r.excludedCount, 1);
}

// The send flow: a pack is unpacked, then its files are matched; a text file in the
// pack is neither kept nor counted.
TEST_F(MapSelection, MapsFromAPackAreMatchedAfterUnpacking) {
    const auto map = [](const std::string& vehicle) {
        Maps::MapHeader h;
        Maps::MapEcuData e;
        e.vehicleID = vehicle;
        const sim::Bytes b = sim::EncipherMap(sim::MapXml(h, e, {7}));
        return std::string(b.begin(), b.end());
    };
    sim::MapPackWriter w;
    w.File("fits.ptm", map("ABC_SD")).File("readme.txt", "notes").File("other.ptm", map("XYZ"));
    std::vector<std::string> list{dir.write("p.ptp", w.Finish()).string()};
    // The pack is unpacked under dir/temp, and filesToSend then lists all three entries under
    // extractFolder, readme.txt included.
    const Maps::MapPackExtractResult files = Maps::ExtractMapPacks(list, (dir / "temp").string());
    ASSERT_EQ(files.filesToSend.size(), 3u);
    const Maps::KxMapVerificationResult r = Maps::SelectMapsForDevice(files, "KX-XAA-0001", Device(1, "ABC"));
    // fits.ptm's vehicle ABC_SD normalizes to ABC and matches; other.ptm (XYZ) is the one
    // excluded.
    EXPECT_EQ(r.keptMaps, Names{files.extractFolder + "/fits.ptm"});
    EXPECT_EQ(r.excludedCount, 1);
}

TEST_F(MapSelection, ExemptFamiliesComeFromProductData) {
    // Without product data no family is exempt.
    EXPECT_TRUE(Maps::NeedsVehicleMatch("KX-XAA-0001", false));
    EXPECT_TRUE(Maps::NeedsVehicleMatch("", false));
    // With the plain prefix set, a part number that has KX-XAB- only after other text is still
    // exempt.
    ASSERT_TRUE(product::SetOverride("VehicleMatchExemptPrefix", "KX-XAB-"));
    // The Direct prefix exempts only when the second argument is false; with true, KX-XAC-0001
    // still needs matching.
    ASSERT_TRUE(product::SetOverride("VehicleMatchExemptPrefixDirect", "KX-XAC-"));
    EXPECT_FALSE(Maps::NeedsVehicleMatch("Part KX-XAB-0001", true));
    EXPECT_FALSE(Maps::NeedsVehicleMatch("KX-XAC-0001", false));
    EXPECT_TRUE(Maps::NeedsVehicleMatch("KX-XAC-0001", true));
    EXPECT_TRUE(Maps::NeedsVehicleMatch("KX-XAA-0001", false));

    Maps::MapPackExtractResult files;
    files.anyExtracted = true;
    files.filesToSend = {WriteMap(dir, "other.ptm", "XYZ")};
    // An exempt part number keeps even the XYZ map on an ABC device, while the KX-XAC- part number
    // loses it, as in the NeedsVehicleMatch call with true.
    EXPECT_EQ(Maps::SelectMapsForDevice(files, "KX-XAB-0001", Device(1, "ABC")).keptMaps, files.filesToSend);
    EXPECT_TRUE(Maps::SelectMapsForDevice(files, "KX-XAC-0001", Device(1, "ABC")).keptMaps.empty());
}

TEST_F(MapSelection, NormalizeVehicleId) {
    // The expected results fit removing every _CF and then every _SD, each in one left-to-right
    // pass. For example, A_S_CFD becomes A_SD and then A, while in _C_CFF the _CF formed by the
    // removal stays. Matching is case-sensitive, so _cf is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"ABC_CF", "ABC"}, {"ABC_SD", "ABC"}, {"A_S_CFD", "A"}, {"_CF_CF_SD", ""},
        {"ABC_cf", "ABC_cf"}, {"", ""}, {"_C_CFF", "_CF"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Maps::NormalizeVehicleId(in), out) << in;
}

} // namespace
