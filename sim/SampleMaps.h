#pragma once
// Sample maps the program reads, for trying it: map files (.ptm) made for one vehicle,
// enciphered with the product data's map key, and a map pack (.ptp) holding two more.
// The simulated Kestrix can start with them on the device ("readable-maps:N") and
// kxsim --make-maps writes them into a folder of the PC.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SampleFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// `count` maps "Sample_stage_<n>.ptm" and the pack "Sample_pack.ptp", each map made
// for the vehicle `vehicleId` (the device's, so a send of them passes the vehicle
// check) and named after `vehicleName` in its details.
std::vector<SampleFile> SampleMapFiles(int count, const std::string& vehicleId, const std::string& vehicleName);

} // namespace sim
