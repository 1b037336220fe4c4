/*
 * Builds and parses the simulated updater manifest. The text has a first line of the magic text
 * plus the updater version, then one "file=name md5" line per file, then an optional "boot="
 * action line. BuildSimManifest hashes each file through Digest. ParseSimManifest reads the lines
 * back and rejects any unknown line that is not empty. PackageComplete hashes the uploads again
 * through the same Digest and compares the two texts, so both sides depend on that one helper
 * producing identical hex.
 */
#include "sim/SimUpdaterPackage.h"

#include "Util/Md5.h"

namespace sim {

namespace {

constexpr char kMagic[] = "KXSIM-UPDATER-MANIFEST=";

std::string Digest(const std::vector<uint8_t>& bytes) {
    // For an empty vector, data() may be null, so a pointer to a local byte is passed with size 0
    // instead.
    static const char kNone = 0;
    std::string out;
    Md5Hex(bytes.empty() ? &kNone : reinterpret_cast<const char*>(bytes.data()), bytes.size(), out);
    return out;
}

} // namespace

std::optional<ManifestAction> ManifestActionNamed(const std::string& name) {
    if (name == "updater")
        return ManifestAction::BootUpdater;
    if (name == "ignore")
        return ManifestAction::Ignore;
    if (name == "firmware")
        return ManifestAction::BootFirmware;
    if (name == "fake-updater")
        return ManifestAction::FakeUpdater;
    return std::nullopt;
}

std::string ManifestActionName(ManifestAction action) {
    switch (action) {
    case ManifestAction::BootUpdater: return "updater";
    case ManifestAction::Ignore: return "ignore";
    case ManifestAction::BootFirmware: return "firmware";
    case ManifestAction::FakeUpdater: return "fake-updater";
    }
    // This return is reached only for a value outside the four enumerators; it falls back to the
    // updater text.
    return "updater";
}

std::vector<uint8_t> BuildSimManifest(
    const std::string& updaterVersion,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
    std::optional<ManifestAction> boot) {
    std::string text = std::string(kMagic) + updaterVersion + "\n";
    for (const auto& [name, bytes] : files)
        text += "file=" + name + " " + Digest(bytes) + "\n";
    if (boot)
        text += "boot=" + ManifestActionName(*boot) + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::optional<SimManifest> ParseSimManifest(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    size_t pos = 0;
    // The lambda yields each line without its '\n'. A text ending in '\n' yields no empty last
    // line, because pos then equals the size. Empty lines in the middle are yielded.
    auto nextLine = [&](std::string& line) {
        if (pos >= text.size())
            return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    // rfind(kMagic, 0) can only match at position 0, so it works as a prefix test.
    if (!nextLine(line) || line.rfind(kMagic, 0) != 0)
        return std::nullopt;
    SimManifest manifest;
    manifest.updaterVersion = line.substr(sizeof kMagic - 1);
    // The updater reports its version with its letter.
    if (!manifest.updaterVersion.empty() && manifest.updaterVersion[0] >= '0' &&
        manifest.updaterVersion[0] <= '9')
        manifest.updaterVersion = "u" + manifest.updaterVersion;
    while (nextLine(line)) {
        if (line.rfind("file=", 0) == 0) {
            const std::string rest = line.substr(5);
            // The last blank splits the name from the digest, so a name may itself contain blanks.
            // A file line with no blank fails the whole parse.
            const size_t blank = rest.rfind(' ');
            if (blank == std::string::npos)
                return std::nullopt;
            manifest.files.emplace_back(rest.substr(0, blank), rest.substr(blank + 1));
        } else if (line.rfind("boot=", 0) == 0) {
            // An unknown action name fails the whole parse. A later boot= line overrides an
            // earlier one.
            manifest.boot = ManifestActionNamed(line.substr(5));
            if (!manifest.boot)
                return std::nullopt;
        } else if (!line.empty()) {
            // Blank lines are skipped; any other line fails the parse.
            return std::nullopt;
        }
    }
    return manifest;
}

bool PackageComplete(const SimManifest& manifest,
                     const std::map<std::string, std::vector<uint8_t>>& uploads) {
    // A missing upload or a differing digest makes the result false. An empty file list gives
    // true. Digests are compared as text, so the recorded md5 must match Md5Hex's output character
    // for character.
    for (const auto& [name, md5] : manifest.files) {
        const auto it = uploads.find(name);
        if (it == uploads.end() || Digest(it->second) != md5)
            return false;
    }
    return true;
}

} // namespace sim
