/*
 * Writes, reads and removes kxinfo.txt in a given folder. save_kxinfo writes three key=value lines
 * built by Line; load_kxinfo reads the whole file back and looks up each key through
 * parse_kxinfo_text, which hands the text to a ConfigurationRepository held in memory. A load
 * fails unless the version parses, the model is non-empty and the serial starts with digits.
 */
#include "kestrix_manager/update/KxInfo.h"

#include "Util/ConfigurationRepository.h"
#include "kestrix_manager/update/UpdateLog.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kx_funcs {

namespace {

constexpr const char* kFileName = "kxinfo.txt";
// Each line is formatted into a buffer of this size, so a longer one is cut.
constexpr size_t kLineBuffer = 256;

// The whole "key=value\n" is capped at 255 characters, one below kLineBuffer; a longer line keeps
// its first 255 and loses the rest, line feed included.
std::string Line(const char* key, const std::string& value) {
    std::string line = std::string(key) + "=" + value + "\n";
    if (line.size() > kLineBuffer - 1)
        line.resize(kLineBuffer - 1);
    return line;
}

} // namespace

bool save_kxinfo(const std::filesystem::path& folder, const FirmwareVersion& version,
                 const std::string& model, int32_t serial) {
    std::ofstream out(folder / kFileName, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    const std::string lines[] = {Line("version", version.text), Line("model", model),
                                 Line("serial", std::to_string(serial))};
    for (const auto& line : lines) {
        if (!out.write(line.data(), static_cast<std::streamsize>(line.size())))
            return false;
    }
    // The flush comes before the state check, so a failure while writing out the buffered bytes
    // also makes the result false.
    out.flush();
    return static_cast<bool>(out);
}

int parse_kxinfo_text(const std::string& text, const std::string& key, std::string& value) {
    if (text.empty())
        return -1;
    ConfigurationRepositoryMemoryIO source(text);
    ConfigurationRepository store(&source);
    const std::string found = store.GetValue(key);
    if (found.empty())
        return -1;
    value = found;
    return 0;
}

bool load_kxinfo(const std::filesystem::path& folder, FirmwareVersion& version,
                 std::string& model, int32_t& serial) {
    std::ifstream in(folder / kFileName, std::ios::binary);
    if (!in.is_open())
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Anything after the first NUL byte is dropped, so a file that holds only NULs counts as
    // empty.
    const auto nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (text.empty()) {
        update::Log("invalid device information");
        return false;
    }
    std::string value;
    if (parse_kxinfo_text(text, "version", value) != 0)
        return false;
    version.text = value;
    if (!version.parse())
        return false;
    if (parse_kxinfo_text(text, "model", value) != 0)
        return false;
    model = value;
    std::string serialText;
    // The result is not checked. A missing serial leaves serialText empty, strtoul then reads no
    // digit, and the check below returns false. "serial=42x" gives 42.
    parse_kxinfo_text(text, "serial", serialText);
    const char* begin = serialText.c_str();
    char* end = nullptr;
    const unsigned long number = std::strtoul(begin, &end, 10);
    if (end == begin)
        return false;
    serial = static_cast<int32_t>(number);
    return true;
}

void remove_kxinfo(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code overload reports instead of throwing, and a file that does not exist is no
    // error.
    std::filesystem::remove(folder / kFileName, error);
    if (error)
        update::Log("failed to remove " + (folder / kFileName).string() + ": " + error.message());
}

} // namespace kx_funcs
