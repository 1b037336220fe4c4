#pragma once
// Who the program is: its name, its version text and the kind of build, and the
// version text the user sees.
#include "Util/Update/UpdatePackage.h"

#include <string>

namespace kxm {

inline constexpr const char* kProgramName = "Kestrix Manager";
inline constexpr const char* kProgramVersionText = "4.0.1+e7f435ba62";

} // namespace kxm

// The kind of this build: a release.
Util::Update::ProductReleaseType_e GetProductReleaseType();

namespace kxm {

// The version as titles show it ("4.0.1" in a release).
std::string ReleaseVersionText();

} // namespace kxm
