#pragma once
// A firmware or updater version read from text such as "v1.2.0.0" or "1.1.2.0-4297":
// type letter, five numbers, an optional suffix and whether the text was usable.
// The suffix is kept as a position in the record's own text, so copies never refer
// to another record's storage.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class FirmwareVersion {
public:
    FirmwareVersion() = default;
    // Copies the text and parses it.
    explicit FirmwareVersion(const std::string& text);

    // Reads `text` again; returns the new `valid`. Owners that keep one record for a
    // changing value assign `text` and call parse.
    bool parse();

    // The characters after the build number and one separator, or the unread rest of
    // the text when there is no build number; none when nothing is left.
    std::optional<std::string_view> suffix() const;

    // Type letters and validity take no part in either comparison.
    bool operator==(const FirmwareVersion& other) const;
    bool operator>(const FirmwareVersion& other) const;

    char type = 'v';  // 'v' firmware, 'u' updater, 0 when the text starts with a digit
    int32_t major = 0;
    int32_t minor = 0;
    int32_t revision = 0;
    int32_t patch = 0;
    int32_t build = 0;
    std::string text;
    bool valid = false;

private:
    std::optional<size_t> suffixPos_;
};
