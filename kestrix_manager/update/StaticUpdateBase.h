#pragma once
// Where the static update server lies unless the user named another place: the
// firmware download host's update folder, over https.
#include <string>

namespace webupdate {

// Ends in "/".
std::string DefaultStaticUpdateBaseUrl();

} // namespace webupdate

namespace update {
class UpdateSettings;
}

namespace webupdate {

// The base the firmware check and update use: the default, or the alternate URL when
// "/Updates/UseAlternateUpdateURL" is set; always ends in "/".
std::string GetStaticUpdateBaseUrl(update::UpdateSettings& settings);

} // namespace webupdate
