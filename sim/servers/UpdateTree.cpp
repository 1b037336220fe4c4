/*
 * Writes a whole update tree to disk: firmware releases with their images, digest lists and
 * version files, updater packages, a program installer with its version files, and release-notes
 * pages with small PNG logos. ApiFetchReply builds the JSON listing of the same newest firmware
 * and updater files, with URLs under a given origin. Both treat the last entry of layout.releases
 * as the newest release. File contents come from FirmwareImage and BuildSimManifest and are
 * written with Write, which makes folders as needed and throws when a write fails.
 */
#include "sim/servers/UpdateTree.h"

#include "Util/Md5.h"
#include "sim/FirmwareImages.h"
#include "sim/SimUpdaterPackage.h"

#include <json/json.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace sim {
namespace servers {

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // name, bytes

// Creates the parent folders first, so a caller can name a file anywhere under the root.
void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string Md5(const std::string& bytes) {
    std::string hex;
    Md5Hex(bytes.data(), bytes.size(), hex);
    return hex;
}

// "md5  name" lines, as both the version files and MD5SUMS hold them.
std::string DigestLines(const Files& files) {
    std::string text;
    for (const auto& f : files)
        text += Md5(f.second) + "  " + f.first + "\n";
    return text;
}

// The version on the first line, then the digest lines, then a blank line.
std::string VersionFile(const std::string& version, const Files& files) {
    return version + "\n" + DigestLines(files) + "\n";
}

void WriteFiles(const fs::path& folder, const Files& files) {
    for (const auto& f : files)
        Write(folder / f.first, f.second);
}

// MD5SUMS is appended after the images and lists only them, not itself.
Files FirmwareFiles(const UpdateTreeLayout& layout, const FirmwareRelease& release) {
    Files images;
    for (const std::string& name : FirmwareImageSet(layout.generation)) {
        const auto bytes = FirmwareImage(name, release.version, release.imageSize);
        images.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    }
    Files files = images;
    files.emplace_back("MD5SUMS", DigestLines(images));
    return files;
}

// Most significant byte first: 0x01020304 gives the bytes 01 02 03 04.
void PutBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A small picture for the release notes' logos, as a real PNG file (8-bit RGB, one
// zlib stream): a band of `r`, `g`, `b` with a darker frame, so a view that shows it
// shows something.
std::string LogoPng(int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    // Each row is a filter-type byte of 0 followed by three bytes per pixel: 64x20 gives
    // 20*(1+192) = 3860 raw bytes.
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back('\0');  // no filter
        for (int x = 0; x < width; ++x) {
            // Frame pixels use half of each channel: 0xC0 becomes 0x60.
            const bool frame = x == 0 || y == 0 || x == width - 1 || y == height - 1;
            for (unsigned char c : {r, g, b})
                rows.push_back(static_cast<char>(frame ? c / 2 : c));
        }
    }
    // compressBound gives room for the worst case; the buffer is cut to the real packed size
    // afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("cannot compress a picture");
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    // Each chunk is its length, then the type and data, then a CRC-32 over the type and data only.
    auto chunk = [&png](const char* type, const std::string& data) {
        PutBigEndian(png, static_cast<uint32_t>(data.size()));
        const std::string typed = std::string(type, 4) + data;
        png += typed;
        PutBigEndian(png, static_cast<uint32_t>(
                              crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
    };
    std::string header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    // Width and height plus these 5 bytes make the 13-byte IHDR data.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter set, not interlaced
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", "");
    return png;
}

std::string NotesPageName(const UpdateTreeLayout& layout) {
    // Example: an empty releaseNotesPage with model "M" gives "M.html".
    return (layout.releaseNotesPage.empty() ? layout.model : layout.releaseNotesPage) + ".html";
}

std::string DeviceNotes(const std::string& version) {
    return "<html><head><link rel=\"stylesheet\" href=\"RelNotesStyle.css\"></head><body>"
           "<img src=\"vrex.png\"><h1>Firmware " + version + "</h1>"
           "<p>Simulated release notes.</p></body></html>\n";
}

// Everything for one release goes under modelDir/version; with v3Layout, each of the
// revisionFolders numbered subfolders (0, 1, ...) also gets a version_v3.txt.
void WriteRelease(const fs::path& modelDir, const UpdateTreeLayout& layout, const FirmwareRelease& release) {
    const fs::path dir = modelDir / release.version;
    const Files files = FirmwareFiles(layout, release);
    WriteFiles(dir, files);
    Write(dir / VersionFileName(layout.v3Layout, false), VersionFile(release.version, files));
    if (layout.v3Layout)
        for (int i = 0; i < release.revisionFolders; ++i)
            Write(dir / std::to_string(i) / "version_v3.txt", VersionFile(release.version, files));
    if (release.releaseNotes) {
        Write(dir / NotesPageName(layout), DeviceNotes(release.version));
        Write(dir / "RelNotesStyle.css", "body { font-family: sans-serif; }\n");
        Write(dir / "vrex.png", LogoPng(64, 20, 0xC0, 0x20, 0x20));
        Write(dir / "_kestrix-rgb.png", LogoPng(64, 20, 0x20, 0x60, 0xC0));
    }
}

// When the second argument is true, the manifest carries ManifestAction::FakeUpdater; otherwise it
// carries no action. manifest2 names the other two files.
Files UpdaterFiles(const std::string& version, bool standIn = false) {
    Files files;
    const auto manifest = sim::BuildSimManifest(
        version, {}, standIn ? std::optional<sim::ManifestAction>(sim::ManifestAction::FakeUpdater) : std::nullopt);
    files.emplace_back("manifest", std::string(manifest.begin(), manifest.end()));
    files.emplace_back("updater.bin", "KXSIM-UPDATER=" + version + "\n" + std::string(4096, '\x55'));
    files.emplace_back("manifest2", "manifest\nupdater.bin\n\n");
    return files;
}

} // namespace

std::string ApiFetchReply(const UpdateTreeLayout& layout, const std::string& staticOrigin) {
    auto list = [&](const Files& files, const std::string& folder) {
        Json::Value array(Json::arrayValue);
        for (const auto& f : files) {
            Json::Value entry;
            entry["filename"] = f.first;
            entry["size"] = static_cast<Json::Int>(f.second.size());
            entry["md5"] = Md5(f.second);
            entry["url"] = staticOrigin + layout.firmwarePrefix + folder + f.first;
            array.append(entry);
        }
        return array;
    };
    Json::Value reply(Json::objectValue);
    reply["firmware_files"] = Json::Value(Json::arrayValue);
    if (!layout.releases.empty()) {
        const FirmwareRelease& newest = layout.releases.back();
        reply["firmware_files"] = list(FirmwareFiles(layout, newest), layout.model + "/" + newest.version + "/");
    }
    reply["updater_files"] = list(UpdaterFiles(layout.updaterVersion), "updater/" + layout.updaterVersion + "/");
    // FastWriter writes the reply as one compact line.
    return Json::FastWriter().write(reply);
}

std::string NewestFirmwareVersion(const UpdateTreeLayout& layout) {
    return layout.releases.empty() ? std::string() : layout.releases.back().version;
}

// Example: (true, true) gives "version_v3_beta.txt" and (false, false) gives "version.txt".
std::string VersionFileName(bool v3, bool beta) {
    return std::string("version") + (v3 ? "_v3" : "") + (beta ? "_beta" : "") + ".txt";
}

void WriteUpdateTree(const std::string& root, const UpdateTreeLayout& layout) {
    const fs::path base = fs::path(root) / layout.firmwarePrefix;
    const fs::path modelDir = base / layout.model;
    // Every release is written; the model-level version file below then points at the last one.
    for (const FirmwareRelease& r : layout.releases)
        WriteRelease(modelDir, layout, r);
    if (!layout.releases.empty()) {
        const FirmwareRelease& newest = layout.releases.back();
        Write(modelDir / VersionFileName(layout.v3Layout, false),
              VersionFile(newest.version, FirmwareFiles(layout, newest)));
    }
    if (layout.withBeta) {
        // The beta is written after the releases, so a beta whose version matches a release
        // rewrites that release's folder.
        WriteRelease(modelDir, layout, layout.beta);
        Write(modelDir / VersionFileName(layout.v3Layout, true),
              VersionFile(layout.beta.version, FirmwareFiles(layout, layout.beta)));
    }

    const fs::path updater = base / "updater";
    const Files newestUpdater = UpdaterFiles(layout.updaterVersion);
    WriteFiles(updater / layout.updaterVersion, newestUpdater);
    // The newest updater gets both the normal and the beta version file, with the same contents.
    for (bool beta : {false, true})
        Write(updater / VersionFileName(layout.v3Layout, beta), VersionFile(layout.updaterVersion, newestUpdater));
    for (const std::string& v : layout.intermediateUpdaters) {
        // Each intermediate updater gets its own version file inside its folder, not at the
        // updater level.
        const Files files = UpdaterFiles(v, v == layout.standInUpdater);
        WriteFiles(updater / v, files);
        Write(updater / v / VersionFileName(layout.v3Layout, false), VersionFile(v, files));
    }

    const fs::path program = fs::path(root) / layout.programPrefix;
    // It writes how it was started (its path, then each argument on a line) to the
    // file that KX_SIM_INSTALLER_RECORD names, when that is set.
    const std::string installer = "#!/bin/sh\n# simulated installer of version " + layout.programVersion +
                                  "\nif [ -n \"$KX_SIM_INSTALLER_RECORD\" ]; then\n"
                                  "  printf '%s\\n' \"$0\" \"$@\" > \"$KX_SIM_INSTALLER_RECORD\"\nfi\nexit 0\n";
    Write(program / layout.programVersion / layout.installerName, installer);
    // The version, the date, then "md5 *name", the md5sum binary-mode line for the installer
    // written just above.
    const std::string programFile =
        layout.programVersion + "\n" + layout.programDate + "\n" + Md5(installer) + " *" + layout.installerName + "\n";
    Write(program / "version_win.txt", programFile);
    Write(program / "version_mac.txt", programFile);

    const fs::path notes = fs::path(root) / layout.releaseNotesPrefix;
    Write(notes / "KX-MGR.html",
          "<html><head><link rel=\"stylesheet\" href=\"RelNotesStyle.css\"></head><body>"
          "<h1>Kestrix Manager " + layout.programVersion + "</h1><p>Simulated release notes.</p></body></html>\n");
    Write(notes / "RelNotesStyle.css", "body { font-family: sans-serif; }\n");
    Write(notes / "_kestrix-manager-rgb.png", LogoPng(64, 20, 0x20, 0x60, 0xC0));
    // The device notes page is copied here only when the newest release has notes.
    if (!layout.releases.empty() && layout.releases.back().releaseNotes)
        Write(notes / NotesPageName(layout), DeviceNotes(layout.releases.back().version));
}

} // namespace servers
} // namespace sim
