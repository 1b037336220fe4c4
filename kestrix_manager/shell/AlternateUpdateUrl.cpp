/*
 * Decides whether start-up warns about an alternate update location, builds the warning text, and
 * checks that an address is http or https with a host.
 */
#include "kestrix_manager/shell/AlternateUpdateUrl.h"

#include <cctype>

namespace kxm {

bool ShouldWarnAboutAlternateUrl(bool useAlternate, bool noPrompt) {
    return useAlternate && !noPrompt;
}

std::string AlternateUrlWarningText(const std::string& url) {
    return "WARNING: Kestrix Manager is currently configured to use an alternate update location:\n" + url +
           "\n\nDo you want to remove this setting and use the default update location?";
}

bool IsWebUrl(const std::string& url) {
    std::size_t colon = url.find("://");
    if (colon == std::string::npos)
        return false;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i)
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    if (scheme != "http" && scheme != "https")
        return false;
    const std::size_t hostStart = colon + 3;
    return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

} // namespace kxm
