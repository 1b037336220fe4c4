/*
 * Builds the simulator's device profiles and turns text settings into profile changes.
 * `BuiltInProfile` starts from one shared base and adjusts it by name. `ApplySetting` looks up a
 * key in one static table of setters, where each setter parses and range-checks its text before
 * writing one field. `WriteSettingsArchive` serialises a settings record, with fields gated by its
 * class version. `DeviceIdText` and `currentInfoText` derive the identity text that the info text
 * shows in place of its third line.
 */
#include "sim/SimProfile.h"

#include "Util/ProductData.h"
#include "Util/SharedConstants.h"
#include "usb/records/ArchiveWriter.h"
#include "usb/records/DeviceSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

namespace sim {

namespace {

// Packs the first four characters big-endian and pads shorter tags with spaces; for example, "AB"
// gives 0x41422020. Characters beyond the fourth are ignored.
uint32_t TagWord(const std::string& tag) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<uint8_t>(i < tag.size() ? tag[i] : ' ');
    return v;
}

// Only the two-character sequence backslash-n becomes a newline. Every other backslash, including
// a trailing one, is copied unchanged.
std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Base 0 lets strtoll take hex ("0x1F"), octal ("010" is 8) or decimal. Trailing characters,
// overflow (errno set) or a value outside [lo, hi] fail, and `out` is left untouched on failure.
bool ParseInt(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// The match is exact and case-sensitive, so "True" or "on" fail and `out` is left unchanged.
bool ParseBool(const std::string& text, bool& out) {
    if (text == "1" || text == "true" || text == "yes") {
        out = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "no") {
        out = false;
        return true;
    }
    return false;
}

SimProfile Base() {
    SimProfile p;
    const auto pids = product::ProductIds();
    // With no product ids the product id falls back to 0. The updater id starts equal to the
    // product id, so both modes share one id unless a profile changes them.
    p.productId = pids.empty() ? 0 : pids[0];
    p.updaterProductId = p.productId;
    p.settings.tag = TagWord(product::MakerTag());
    // The third line is a placeholder: `currentInfoText` swaps it for the derived device id while
    // `infoSerialFromSettings` holds.
    p.infoText = "Kestrix\nBoard A\n(serial)\nECU connected\nSim Roadster 2.0T";
    p.infoString1 = "SIM-INFO-1";
    p.infoString2 = "SIM-INFO-2";
    p.infoString3 = "rev-A";
    p.deviceId = "kxsim-0001";
    return p;
}

using Setter = std::function<bool(SimProfile&, const std::string&)>;

// The setter adapters below write the field only after parsing succeeds, so a rejected value never
// half-changes the profile.
template <class T>
Setter IntField(T SimProfile::*field, long long lo, long long hi) {
    return [=](SimProfile& p, const std::string& v) {
        long long n = 0;
        if (!ParseInt(v, lo, hi, n))
            return false;
        p.*field = static_cast<T>(n);
        return true;
    };
}

template <class T>
Setter SettingsInt(T SettingsRecord::*field, long long lo, long long hi) {
    return [=](SimProfile& p, const std::string& v) {
        long long n = 0;
        if (!ParseInt(v, lo, hi, n))
            return false;
        p.settings.*field = static_cast<T>(n);
        return true;
    };
}

Setter TextField(std::string SimProfile::*field) {
    return [=](SimProfile& p, const std::string& v) {
        p.*field = Unescape(v);
        return true;
    };
}

Setter SettingsText(std::string SettingsRecord::*field) {
    return [=](SimProfile& p, const std::string& v) {
        p.settings.*field = Unescape(v);
        return true;
    };
}

Setter BoolField(bool SimProfile::*field) {
    return [=](SimProfile& p, const std::string& v) { return ParseBool(v, p.*field); };
}

// Built once on first use. Because std::map keeps keys sorted, `SettingKeys` returns them
// alphabetically.
const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> setters = {
        {"pid", IntField(&SimProfile::productId, 0, 0xFFFF)},
        {"updater-pid", IntField(&SimProfile::updaterProductId, 0, 0xFFFF)},
        {"configurations", IntField(&SimProfile::numConfigurations, 0, 255)},
        {"bcd-device", IntField(&SimProfile::bcdDevice, 0, 0xFFFF)},
        {"firmware", TextField(&SimProfile::firmwareVersion)},
        {"updater", TextField(&SimProfile::updaterVersion)},
        {"updater-running", BoolField(&SimProfile::updaterRunning)},
        {"old-firmware", BoolField(&SimProfile::oldFirmware)},
        {"old-comms", BoolField(&SimProfile::oldComms)},
        {"features", IntField(&SimProfile::features, 0, 0xFFFFFFFFll)},
        {"updater-features", IntField(&SimProfile::updaterFeatures, 0, 0xFFFFFFFFll)},
        {"value-2e", IntField(&SimProfile::value2E, 0, 0xFFFFFFFFll)},
        {"info-text",
         [](SimProfile& p, const std::string& v) {
             // Custom info text is used verbatim, so its third line is no longer replaced by the
             // derived id.
             p.infoText = Unescape(v);
             p.infoSerialFromSettings = false;
             return true;
         }},
        {"info1", TextField(&SimProfile::infoString1)},
        {"info2", TextField(&SimProfile::infoString2)},
        {"info3", TextField(&SimProfile::infoString3)},
        {"device-id", TextField(&SimProfile::deviceId)},
        {"settings-available", BoolField(&SimProfile::settingsAvailable)},
        {"reboot-delay-ms", IntField(&SimProfile::rebootDelayMs, 0, 3600000)},
        {"raw-data-boots-updater", BoolField(&SimProfile::rawDataBootsUpdater)},
        {"manifest-action",
         [](SimProfile& p, const std::string& v) {
             const auto action = ManifestActionNamed(v);
             if (action)
                 p.manifestAction = *action;
             return action.has_value();
         }},
        {"manifest-detach-delay-ms", IntField(&SimProfile::manifestDetachDelayMs, 0, 3600000)},
        {"stays-away", BoolField(&SimProfile::staysAway)},
        {"list-delay-ms", IntField(&SimProfile::listDelayMs, 0, 3600000)},
        {"file-delay-ms", IntField(&SimProfile::fileDelayMs, 0, 3600000)},
        {"ecu-backup", TextField(&SimProfile::ecuBackup)},
        {"diagnostic-capture-bytes", IntField(&SimProfile::diagnosticCaptureBytes, 0, 256ll << 20)},
        {"status-ramp",
         [](SimProfile& p, const std::string& v) {
             // Splits on commas and parses each piece as a signed 32-bit value. An empty value, a
             // trailing comma or an empty piece fails the whole setting, so "10,50,100" gives
             // three steps but "10,,100" is refused.
             std::vector<int> ramp;
             size_t pos = 0;
             while (pos <= v.size()) {
                 const size_t comma = v.find(',', pos);
                 long long n = 0;
                 if (!ParseInt(v.substr(pos, comma == std::string::npos ? std::string::npos
                                                                        : comma - pos),
                               -0x7FFFFFFFll, 0x7FFFFFFFll, n))
                     return false;
                 ramp.push_back(static_cast<int>(n));
                 if (comma == std::string::npos)
                     break;
                 pos = comma + 1;
             }
             p.statusRamp = ramp;
             return true;
         }},
        {"settings-version", SettingsInt(&SettingsRecord::classVersion, 0, 10)},
        {"platform-code", SettingsInt(&SettingsRecord::platformCode, 0, 255)},
        {"region-code", SettingsInt(&SettingsRecord::regionCode, 0, 255)},
        {"device-type", SettingsInt(&SettingsRecord::deviceType, 0, 255)},
        {"serial", SettingsInt(&SettingsRecord::serial, 0, 0xFFFFFFFFll)},
        {"tag",
         [](SimProfile& p, const std::string& v) {
             // A tag must be exactly four characters. Unlike `TagWord` on its own, no padding or
             // truncation is accepted here.
             if (v.size() != 4)
                 return false;
             p.settings.tag = TagWord(v);
             return true;
         }},
        {"ecu-state", SettingsInt(&SettingsRecord::ecuInstallState, -0x80000000ll, 0x7FFFFFFFll)},
        {"trans-state", SettingsInt(&SettingsRecord::transInstallState, -0x80000000ll, 0x7FFFFFFFll)},
        {"board-type", SettingsInt(&SettingsRecord::boardType, -0x80000000ll, 0x7FFFFFFFll)},
        {"original-serial", SettingsInt(&SettingsRecord::originalSerial, 0, 0xFFFFFFFFll)},
        {"settings-features", SettingsInt(&SettingsRecord::features, -0x80000000ll, 0x7FFFFFFFll)},
        {"vehicle-id", SettingsText(&SettingsRecord::vehicleId)},
        {"transmission-id", SettingsText(&SettingsRecord::transmissionId)},
        {"language", SettingsText(&SettingsRecord::language)},
        {"platform-text", SettingsText(&SettingsRecord::platformText)},
    };
    return setters;
}

} // namespace

// Fields go out in a fixed order, with extras appended by class version. Versions 3 and 4 write
// nothing beyond version 2, so a reader must use the same version gates. `classVersion` is
// narrowed to one byte.
std::vector<uint8_t> WriteSettingsArchive(const SettingsRecord& r) {
    usb::archive::ArchiveWriter out;
    const int v = r.classVersion;
    out.writeU8(0);  // tracking
    out.writeU8(static_cast<uint8_t>(v));
    out.writeU8(r.platformCode);
    out.writeU8(r.regionCode);
    out.writeU8(r.deviceType);
    out.writeU32(r.serial);
    out.writeU32(r.tag);
    out.writeU32(r.reserved0);
    out.writeI32(r.ecuInstallState);
    out.writeText(r.vehicleId);
    if (v >= 1) {
        out.writeText(r.language);
        out.writeText(r.languageExtra);
    }
    if (v >= 2) {
        out.writeText(r.dropped1);
        out.writeText(r.dropped2);
    }
    // The platform text written here falls back to the platform code's name when none is set.
    if (v >= 5)
        out.writeText(PlatformTextOf(r));
    if (v >= 6)
        out.writeI32(r.boardType);
    if (v >= 7)
        out.writeU32(r.reserved7);
    if (v >= 8)
        out.writeU32(r.originalSerial);
    if (v >= 9) {
        out.writeI32(r.transInstallState);
        out.writeText(r.transmissionId);
    }
    if (v >= 10)
        out.writeI32(r.features);
    return out.release();
}

std::string PlatformTextOf(const SettingsRecord& r) {
    // Only the low four bits of `platformCode` choose the fallback name.
    return r.platformText.empty() ? kx::PlatformText(r.platformCode & 0x0F) : r.platformText;
}

// Two formats. Class version 6 or above with board type 2 gives the platform text followed by two
// digits of device type and the serial's low 17 bits, padded to five digits. For example, device
// type 3 and serial 42 give the platform text followed by "0300042".
std::string DeviceIdText(const SettingsRecord& r) {
    const std::string platform = PlatformTextOf(r);
    const bool v3 = r.classVersion >= 6 && r.boardType == 2;
    char digits[48];
    if (v3) {
        int number = r.deviceType;
        // Australian units of the regional platform count on from ten.
        if (platform == PLATFORM_CODES[5] && r.regionCode == 4)
            number = number + 10 >= 32 ? 0 : number + 10;
        std::snprintf(digits, sizeof digits, "%02d%05u", number, r.serial & 0x1FFFFu);
        return platform + digits;
    }
    // A region outside 1..4 prints as "-1", which adds a minus sign and lengthens the id.
    const int region = r.regionCode >= 1 && r.regionCode <= 4 ? r.regionCode : -1;
    const bool partner = r.tag == TagWord(product::PartnerTag());
    // The format is platform number, device type, region, partner flag, a literal 0, then the
    // serial's low 24 bits padded to five digits.
    std::snprintf(digits, sizeof digits, "%d%d%d%d0%05u", kx::PlatformNumber(platform), r.deviceType, region,
                  partner ? 1 : 0, r.serial & 0xFFFFFFu);
    return digits;
}

std::string SimProfile::currentInfoText() const {
    if (!infoSerialFromSettings)
        return infoText;
    std::string out;
    size_t line = 0, at = 0;
    // Walks the text line by line and replaces only the line at index 2. "A\nB\nC\nD" becomes
    // "A\nB\n<id>\nD"; text with fewer than three lines comes back unchanged.
    for (;;) {
        const size_t end = infoText.find('\n', at);
        const std::string piece = infoText.substr(at, end == std::string::npos ? std::string::npos : end - at);
        out += line == 2 ? DeviceIdText(settings) : piece;
        if (end == std::string::npos)
            break;
        out += '\n';
        at = end + 1;
        ++line;
    }
    return out;
}

std::vector<std::string> BuiltInProfileNames() {
    return {"v2", "v2b", "v3", "updater", "old-comms", "old-firmware"};
}

std::optional<SimProfile> BuiltInProfile(const std::string& name) {
    SimProfile p = Base();
    const auto pids = product::ProductIds();
    // When fewer than two product ids exist, the later profiles reuse the first.
    const uint16_t second = pids.size() > 1 ? pids[1] : p.productId;
    p.name = name;
    if (name == "v2") {
        p.numConfigurations = 2;
        p.settings.boardType = -1;
        p.settings.classVersion = 5;
    } else if (name == "v2b") {
        p.productId = p.updaterProductId = second;
        p.settings.boardType = 1;
    } else if (name == "v3" || name == "updater") {
        p.productId = p.updaterProductId = second;
        p.settings.boardType = 2;
        p.settings.originalSerial = 0x67112345;
        p.features |= 0x400;
        // "v3" and "updater" share every setting except this flag.
        p.updaterRunning = name == "updater";
    } else if (name == "old-comms") {
        p.numConfigurations = 2;
        p.oldComms = true;
        p.firmwareVersion = "v1.0.0.9";
        p.settings.classVersion = 4;
        p.settings.boardType = -1;
    } else if (name == "old-firmware") {
        p.numConfigurations = 2;
        p.oldFirmware = true;
        p.firmwareVersion = "v1.0.0.2";
        p.settings.classVersion = 0;
        p.settings.boardType = -1;
    } else {
        // Unknown names yield nothing rather than the base profile.
        return std::nullopt;
    }
    return p;
}

bool ApplySetting(SimProfile& profile, const std::string& key, const std::string& value,
                  std::string* error) {
    const auto& setters = Setters();
    const auto it = setters.find(key);
    if (it == setters.end()) {
        if (error)
            *error = "unknown setting: " + key;
        return false;
    }
    // The setter runs on a copy, so a value rejected partway leaves `profile` exactly as it was.
    SimProfile changed = profile;
    if (!it->second(changed, value)) {
        if (error)
            *error = "bad value for " + key + ": " + value;
        return false;
    }
    profile = std::move(changed);
    return true;
}

std::vector<std::string> SettingKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, setter] : Setters())
        keys.push_back(key);
    return keys;
}

} // namespace sim
