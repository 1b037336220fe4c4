#pragma once
// Product data: the maker's values that this source does not carry (USB ids, keys,
// platform codes, tags, server hosts). Each has a development default here and can be
// replaced at start-up (the shell feeds overrides from the settings file) without a
// rebuild. Keys are secrets: never log them.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace product {

// USB identity. Development ids 0x1209:0x0001/0x0002 are reserved for testing.
uint16_t VendorId();
std::vector<uint16_t> ProductIds();  // tried in this order
std::string WinUsbInterfaceGuid();

// 33 printable ASCII characters; the first 32 bytes key the transport stream cipher.
std::string TransportKey();
// The four big-endian words of the 16-byte map-file key.
std::array<uint32_t, 4> MapKeyWords();
// Mask that derives the second chaining word of the map-file cipher from its nonce.
uint32_t ChainingMask();

// Three-letter vehicle platform codes (21 of them), neutral placeholders.
const std::array<const char*, 21>& PlatformCodes();

// Maker and partner tags found in device and map texts.
std::string MakerTag();
std::string PartnerTag();

// Part-number prefixes (such as "KX-XAA-") of device families whose maps are not
// matched against the device's vehicle before a send: the first always, the second
// only when no map pack was unpacked. Empty, the default, exempts no family.
std::string VehicleMatchExemptPrefix();
std::string VehicleMatchExemptPrefixDirect();

// Server hosts (https). Test builds point them at 127.0.0.1 through overrides.
std::string StaticDownloadHost();
std::string StaticUpdateHost();
std::string WebApiHost();
std::string ReleaseNotesHost();

// The host settings still at a development placeholder, by setting name in the order
// OverrideNames lists them, each with its host. A placeholder is a name under
// ".invalid", which never resolves: no server answers at it.
std::vector<std::pair<std::string, std::string>> PlaceholderHosts();

// Replaces one value by name: "VendorId", "ProductIds" (comma-separated, hex or
// decimal), "WinUsbInterfaceGuid", "TransportKey", "MapKey" (32 hex digits),
// "ChainingMask" (hex), "MakerTag", "PartnerTag", "StaticDownloadHost",
// "StaticUpdateHost", "WebApiHost", "ReleaseNotesHost", "VehicleMatchExemptPrefix",
// "VehicleMatchExemptPrefixDirect". Returns false (and changes
// nothing) for an unknown name or a malformed value. Thread-safe.
bool SetOverride(const std::string& name, const std::string& value);
// The names SetOverride takes, in the order settings list them.
const std::vector<std::string>& OverrideNames();
// Drops every override (tests).
void ClearOverrides();

} // namespace product
