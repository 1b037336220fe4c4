/*
 * Starts the show_cur task when constructed and keeps the three map paths that the device names in
 * its output lines. Map names are derived from those paths only when asked for.
 */
#include "kestrix_manager/device/KXMTaskShowCurMap.h"

#include "Util/StringUtil/StringUtil.h"

#include <vector>

const char* const KXMTaskShowCurMap::kCommand = "show_cur no_comms";

std::string MapNameFromDevicePath(const std::string& devicePath) {
    std::vector<std::string> pieces;
    StringUtil::MultiSplit(pieces, devicePath, "/", true);
    std::string name = pieces.empty() ? std::string() : pieces.back();
    // Everything from the first ".ptm" on is dropped, so "X.ptm.bak" gives "X".
    const auto ptm = name.find(".ptm");
    if (ptm != std::string::npos)
        name.erase(ptm);
    return name;
}

KXMTaskShowCurMap::KXMTaskShowCurMap(KXConnection* c) : KXRunTask(c) {
    if (c)
        run(kCommand);
}

bool KXMTaskShowCurMap::onOutput(const std::string& line) {
    std::vector<std::string> pieces;
    StringUtil::MultiSplit(pieces, line, "=", true);
    // A key without "=" names nothing.
    if (pieces.size() < 2)
        return true;
    // Unknown keys are ignored, and a repeated key overwrites the earlier path.
    if (pieces[0] == "reflash")
        ecuReflash_ = pieces[1];
    else if (pieces[0] == "realtime")
        ecuRealtime_ = pieces[1];
    else if (pieces[0] == "tcm_reflash")
        transReflash_ = pieces[1];
    return true;
}
