#pragma once
// The records the web API client fills and reads: the two reports, the firmware
// query and its replies, and the outcome of a device-token handshake.
#include <cstdint>
#include <string>
#include <vector>

namespace webapi {

// Outcome of one handshake or of the whole challenge and answer.
using AuthResult = int;
constexpr AuthResult kAuthIssued = 0;          // token issued and stored
constexpr AuthResult kAuthChallengeExpired = 1;
constexpr AuthResult kAuthInvalidHandshake = 2;  // or the device gave no answer
constexpr AuthResult kAuthBadTokenReply = 3;   // a 202 without a usable token
constexpr AuthResult kAuthRefused = 4;         // any other refusal
constexpr AuthResult kAuthServerError = 5;     // status above 499
constexpr AuthResult kAuthNoTransport = 6;     // no reply, no challenge or no device

struct InstallReport {
    std::string guid;
    std::string application_name;
    std::string application_version;
    std::string os_name;
    std::string os_version;
    bool alternate_update = false;
};

struct DeviceReport {
    std::string original_serial;  // first member: the serial the session compares
    std::string serial_sticker;
    int32_t user_serial_number = 0;
    std::string part_number;
    std::string vehicle;
    std::string transmission;
    std::string ecu_install_state;
    std::string trans_install_state;
    std::string active_fw_version;
    bool using_ecu_ots = false;
    bool using_trans_ots = false;
    std::string ots_ecu_map_name;
    std::string ots_trans_map_name;
    std::string vehicle_manufacturer;
    std::string kx_manufacturer;
    std::string board_revision;
};

struct FirmwareQuery {
    std::string original_serial;
    std::string part_number;
    std::string installed_vehicle_id;
    bool beta = false;
    std::string current_firmware_version;
    std::string board_revision;
    std::string kernel_version;
    std::string updater_type = "web";
    bool force_update = false;
};

struct PendingOperation {
    std::string operation_type;
    int32_t operation_id = 0;
};

struct UpdateCheckResult {
    bool update_available = false;
    std::string version;
    uint32_t revision = 0;
    std::vector<PendingOperation> pending_operations;
    std::string error;  // the reason of a 404 reply
};

struct RemoteFile {
    std::string filename;
    int32_t size = 0;
    std::string md5;
    std::string url;
};

struct UpdateFetchResult {
    std::vector<RemoteFile> updater_files;
    std::vector<RemoteFile> firmware_files;
    bool unauthorized = false;  // the final reply was 401
};

} // namespace webapi
