#pragma once
// Where the static update server lies unless the user named another place: the
// firmware download host's update folder, over https.
#include <string>

namespace webupdate {

// Ends in "/".
std::string DefaultStaticUpdateBaseUrl();

} // namespace webupdate
