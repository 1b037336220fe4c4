#pragma once
// Writes the static update server's tree from the simulator's firmware images, so
// that every digest in it is computed, never typed:
//
//   <firmwarePrefix><model>/version[_v3][_beta].txt   the newest firmware's version file
//   <firmwarePrefix><model>/<VT>/                     its images, MD5SUMS, its version
//                                                     file, release notes, revision
//                                                     folders 0..n-1 (V3 layout)
//   <firmwarePrefix>updater/version[_v3][_beta].txt   the newest updater
//   <firmwarePrefix>updater/<UVT>/                    manifest, manifest2, updater files
//   <programPrefix>version_win.txt, version_mac.txt   the program's own update channel
//   <programPrefix><version>/<installer>
//   <releaseNotesPrefix>KX-MGR.html, RelNotesStyle.css, _kestrix-manager-rgb.png
//   <releaseNotesPrefix><notes page>.html             the device's notes of the newest
//                                                     firmware, where the program looks
//                                                     when the firmware's folder has none
//
// A version file is the version line, then "md5  name" lines, then an empty line.
#include <cstddef>
#include <string>
#include <vector>

namespace sim {
namespace servers {

struct FirmwareRelease {
    std::string version = "1.5.0.0-12000";  // the folder name and the version line
    std::size_t imageSize = 64 * 1024;
    int revisionFolders = 1;                // V3 layout only
    bool releaseNotes = true;
};

// By default the tree is that of the simulated Kestrix ("v3" profile): its model (the
// part number the program asks the server for) and the part number its release notes
// are named after.
struct UpdateTreeLayout {
    std::string firmwarePrefix = "support/kestrix/";
    std::string model = "KX-XAA-007";
    // The release-notes page of each release: this name + ".html" (the model when empty).
    std::string releaseNotesPage = "KX3-XAA-007";
    std::string generation = "V3";  // which image set the releases hold
    bool v3Layout = true;           // "_v3" version files (devices of settings type 2)
    // Every release gets its folder; the last one is named by the model's version
    // file, and with `beta` also by the beta file.
    std::vector<FirmwareRelease> releases = {FirmwareRelease{}};
    FirmwareRelease beta;
    bool withBeta = false;
    std::string updaterVersion = "1.7.0.0-6242";
    // Fixed intermediate updater folders (version file and files directly inside).
    std::vector<std::string> intermediateUpdaters = {"1.1.2.0-4297", "1.3.1.0-8458", "1.4.0.0-10851"};
    // The fixed folder whose package is the stand-in updater of some firmware builds: the
    // simulated Kestrix comes back from it running firmware, not an updater.
    std::string standInUpdater = "1.4.0.0-10851";

    std::string programPrefix = "Update/KestrixManager/";
    std::string programVersion = "4.0.1";
    std::string programDate = "12-01-2026";
    std::string installerName = "KXManagerSetup.exe";
    std::string releaseNotesPrefix = "support/releasenotes/";
};

// Writes the tree below `root` (created when missing); throws std::runtime_error on a
// write failure.
void WriteUpdateTree(const std::string& root, const UpdateTreeLayout& layout);

// The web API's update-fetch reply for the tree's newest firmware and updater: every
// file with its size and digest, linked below `staticOrigin` ("https://127.0.0.1:PORT/")
// where a static update server serves the tree.
std::string ApiFetchReply(const UpdateTreeLayout& layout, const std::string& staticOrigin);
// The version text of the tree's newest firmware ("" when it has none).
std::string NewestFirmwareVersion(const UpdateTreeLayout& layout);

// "version" + ("_v3") + ("_beta") + ".txt".
std::string VersionFileName(bool v3, bool beta);

} // namespace servers
} // namespace sim
