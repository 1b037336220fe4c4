/*
 * Builds and checks the one message a second instance sends to the first: the socket path it goes
 * to, the absolute path it carries, and its bytes with a trailing zero. DecodeHandOver runs the
 * receiver's checks before the text is used.
 */
#include "kestrix_manager/shell/SingleInstanceChannel.h"

#include "Util/StringUtil/StringUtil.h"
#include "platform/PrivateRuntimeFolder.h"

#include <climits>
#include <cstring>

namespace kxm {

std::size_t MaxHandOverTextBytes() {
    // PATH_MAX counts the terminating zero.
    return PATH_MAX - 1;
}

std::string HandOverSocketPath(const std::string& runtimeFolder) {
    if (runtimeFolder.empty())
        return std::string();
    std::string path = runtimeFolder + "/" + kHandOverService;
    // A path too long for a socket address gives empty, the same result as an unknown runtime
    // folder.
    if (path.size() > platform::kMaxSocketPathLength)
        return std::string();
    return path;
}

std::string HandOverPath(const std::string& argument, const std::string& workingFolder) {
    // An empty, absolute or unanchored argument is returned unchanged; "map.kx" in "/home/u" or
    // "/home/u/" gives "/home/u/map.kx", without a doubled slash.
    if (argument.empty() || argument[0] == '/' || workingFolder.empty())
        return argument;
    if (workingFolder.back() == '/')
        return workingFolder + argument;
    return workingFolder + "/" + argument;
}

std::vector<char> EncodeHandOver(const std::string& text) {
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    return bytes;
}

bool IsValidUtf8(const char* data, std::size_t size) {
    return StringUtil::IsValidUtf8(data, size);
}

bool DecodeHandOver(const void* data, std::size_t size, int format, std::string* text, std::string* why) {
    auto fail = [&](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (format != kHandOverFormat)
        return fail("not UTF-8 text");
    if (!data || size == 0)
        return fail("empty message");
    const char* bytes = static_cast<const char*>(data);
    // The size check above keeps bytes[size - 1] in range.
    if (bytes[size - 1] != '\0')
        return fail("no terminating zero");
    const std::size_t length = size - 1;
    // Where PATH_MAX is 4096, a message holds up to 4095 text bytes plus its zero.
    if (length > MaxHandOverTextBytes())
        return fail("longer than a path");
    if (std::memchr(bytes, '\0', length) != nullptr)
        return fail("zero byte inside the text");
    if (!IsValidUtf8(bytes, length))
        return fail("not valid UTF-8");
    if (text)
        text->assign(bytes, length);
    return true;
}

} // namespace kxm
