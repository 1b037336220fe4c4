#pragma once
// This PC's identity for the install report. The raw machine id is never sent: it is
// a host identifier meant to stay on the host. What is sent is an identity derived
// for this program alone (HMAC-SHA256 keyed by the machine id over a fixed program
// UUID), shaped like a GUID, so it is stable for the PC and links to nothing else.
#include <string>

namespace kxm_data_collection {

// Reads /etc/machine-id (else /var/lib/dbus/machine-id). `found` is true only when an
// id was read and derived.
void GetMachineGuid(bool& found, std::string& guid);
// The derivation itself: `machineId` is the file's text (32 hex digits, a trailing
// line feed allowed). False for anything else.
bool DeriveMachineGuid(const std::string& machineId, std::string& guid);

} // namespace kxm_data_collection
