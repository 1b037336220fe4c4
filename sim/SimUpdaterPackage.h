#pragma once
// The simulated updater package. Its manifest is a text that names the updater version
// the device boots and, optionally, files of the package with their digests:
//
//   KXSIM-UPDATER-MANIFEST=1.5.0.0-12000
//   file=updater.bin 0123456789abcdef0123456789abcdef
//   boot=fake-updater
//
// Once the manifest arrives, the simulated firmware checks that every listed file was
// uploaded with its digest; an incomplete package restarts the firmware instead of the
// updater. A "boot=" line names what the package starts in place of a real updater (the
// stand-in updater of some firmware builds comes back as firmware). A manifest in another
// form is taken as it comes (opaque bytes).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// What the device does once the manifest has arrived.
enum class ManifestAction {
    BootUpdater,   // leaves the bus and comes back running the updater
    Ignore,        // answers and stays as it is
    BootFirmware,  // leaves and comes back running its firmware
    FakeUpdater,   // leaves and comes back as firmware reporting "v1.4.0.0-10851"
};

// The setting texts: "updater", "ignore", "firmware", "fake-updater".
std::optional<ManifestAction> ManifestActionNamed(const std::string& name);

struct SimManifest {
    std::string updaterVersion;
    std::vector<std::pair<std::string, std::string>> files;  // name, md5
    std::optional<ManifestAction> boot;                       // what the package starts
};

std::vector<uint8_t> BuildSimManifest(
    const std::string& updaterVersion,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
    std::optional<ManifestAction> boot = std::nullopt);
// The setting text of an action ("updater", "ignore", "firmware", "fake-updater").
std::string ManifestActionName(ManifestAction action);
std::optional<SimManifest> ParseSimManifest(const std::vector<uint8_t>& bytes);

// Every file of the manifest is among the uploads with its digest.
bool PackageComplete(const SimManifest& manifest,
                     const std::map<std::string, std::vector<uint8_t>>& uploads);

} // namespace sim
