/*
 * Fixes this build's kind as a release and derives the shown version text from the program
 * version.
 */
#include "kestrix_manager/shell/ProgramIdentity.h"

Util::Update::ProductReleaseType_e GetProductReleaseType() { return Util::Update::RELEASE; }

namespace kxm {

std::string ReleaseVersionText() { return Util::Update::UpdateHelpers::GetReleaseVersionString(kProgramVersionText, GetProductReleaseType()); }

} // namespace kxm
