/*
 * Builds the static update server's base URL, either from the product's static host or, when
 * enabled, from the user's alternate URL.
 */
#include "kestrix_manager/update/StaticUpdateBase.h"

#include "Util/ProductData.h"

namespace webupdate {

std::string DefaultStaticUpdateBaseUrl() {
    return "https://" + product::StaticUpdateHost() + "/support/kestrix/";
}

} // namespace webupdate

#include "kestrix_manager/update/FirmwareChannel.h"

namespace webupdate {

std::string GetStaticUpdateBaseUrl(update::UpdateSettings& settings) {
    std::string base = DefaultStaticUpdateBaseUrl();
    if (settings.readBool("/Updates/UseAlternateUpdateURL", false))
        base = settings.readString("/Updates/AlternateUpdateURL", "");
    // A missing final slash is added, so an empty alternate URL becomes "/".
    if (base.empty() || base.back() != '/')
        base += '/';
    return base;
}

} // namespace webupdate
