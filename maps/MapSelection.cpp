/*
 * Decides which files of a send are kept for a device: each path is read as a MapFile, and when
 * the device model needs a vehicle match and its settings put the ECU or the transmission in a
 * vehicle, the map's vehicle id, normalized like the settings' ids, must equal the vehicle id
 * where the ECU state is 1 or the transmission id where that state is 1.
 */
#include "maps/MapSelection.h"

#include "Util/ProductData.h"
#include "maps/MapFile.h"

namespace Maps {
namespace {

void RemoveAll(std::string& text, const std::string& part) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    // Each search restarts after the removed match, so removals never overlap; as "_CF" goes
    // before "_SD", "_S_CFD" becomes "_SD" and then empty.
    for (size_t at; (at = text.find(part, from)) != std::string::npos; from = at + part.size())
        out.append(text, from, at - from);
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// An empty prefix names no family.
bool Contains(const std::string& text, const std::string& prefix) {
    // The prefix is found anywhere in the model, not only at its start.
    return !prefix.empty() && text.find(prefix) != std::string::npos;
}

// 0 "Not installed" and -1 "no code" leave the device out of any vehicle.
bool InVehicle(int code) {
    return code != 0 && code != -1;
}

} // namespace

std::string NormalizeVehicleId(const std::string& id) {
    std::string out = id;
    RemoveAll(out, "_CF");
    RemoveAll(out, "_SD");
    return out;
}

bool NeedsVehicleMatch(const std::string& deviceModel, bool packUnpacked) {
    if (Contains(deviceModel, product::VehicleMatchExemptPrefix()))
        return false;
    if (Contains(deviceModel, product::VehicleMatchExemptPrefixDirect()) && !packUnpacked)
        return false;
    return true;
}

KxMapVerificationResult SelectMapsForDevice(const MapPackExtractResult& files,
                                            const std::string& deviceModel,
                                            const kx::DeviceSettings& settings,
                                            const SelectionProgress& progress) {
    KxMapVerificationResult result;
    // Computed once per send; an unpacked pack brings the second exempt family under the check.
    const bool check = NeedsVehicleMatch(deviceModel, files.anyExtracted);
    const std::string vehicle = NormalizeVehicleId(settings.vehicleId);
    const std::string transmission = NormalizeVehicleId(settings.transmissionId);
    const int ecuState = settings.ecuInstallState;
    const int transState = settings.transInstallState;
    const std::size_t total = files.filesToSend.size();
    for (std::size_t i = 0; i < total; ++i) {
        // Asked with i files done before file i is read, so a stop leaves that file and the rest
        // unread.
        if (progress && !progress(i, total)) {
            result.stopped = true;
            break;
        }
        const std::string& path = files.filesToSend[i];
        MapFile map;
        // Only the vehicle is looked at; the payload's decoding never refuses a file,
        // so leaving it out keeps the same answer.
        if (!map.Load(path, true))
            continue;
        if (check && (InVehicle(ecuState) || InVehicle(transState))) {
            const std::string id = NormalizeVehicleId(map.EcuData().vehicleID);
            // A state that is neither 1 nor 0 or -1 turns the check on yet lets no id fit through
            // its side: ecuState 2 with transState 0 excludes every map.
            const bool fits = (ecuState == 1 && id == vehicle) || (transState == 1 && id == transmission);
            if (!fits) {
                ++result.excludedCount;
                result.vehicleMismatch = true;
                continue;
            }
        }
        result.keptMaps.push_back(path);
    }
    return result;
}

} // namespace Maps
