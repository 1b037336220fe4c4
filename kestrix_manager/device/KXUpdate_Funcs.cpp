#include "kestrix_manager/device/KXUpdate_Funcs.h"

#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/device/KXDeviceLog.h"

namespace kx_funcs {

namespace {
constexpr const char* kGetVersion = "kx_funcs::get_version";
// Other non-negative answers ask again; a device that keeps giving them is given up on.
constexpr int kMaxAsks = 8;
} // namespace

bool get_version(KXConnection& connection, FirmwareVersion& version, std::atomic<int>& transferMode) {
    version.text.clear();
    const auto device = connection.device();
    int code = -1;
    for (int ask = 0; ask < kMaxAsks; ++ask) {
        code = device ? device->getVersion(version.text) : -1;
        if (code == 0 || code == 1) {
            if (code == 1)
                version.text = "v1.0.0.2";
            KXDeviceLog(kGetVersion, "version= " + StringUtil::PrintableText(version.text));
            return version.parse();
        }
        if (code == -1)
            break;
        if (code < -1) {
            if (transferMode == KX_TRANSFER_FRAMED)
                break;
            KXDeviceLog(kGetVersion, "using old comms");
            transferMode = KX_TRANSFER_FRAMED;
            device->setTransferMode(KX_TRANSFER_FRAMED);
        }
        version.text.clear();
    }
    KXDeviceLog(kGetVersion, "request device version failed with code=" + std::to_string(code));
    // The numbers of an earlier read must not pass for the version now: the record
    // says it holds none.
    version.parse();
    return false;
}

} // namespace kx_funcs
