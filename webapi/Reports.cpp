/*
 * Builds the install and device reports as JSON and posts each one to its web API path without a
 * token. The send functions return nothing, so a caller learns nothing of the outcome.
 */
#include "webapi/Reports.h"

#include "webapi/WebApiJson.h"
#include "webapi/WebApiTransport.h"

namespace webapi {

std::string install_report_json(const InstallReport& report) {
    Json::Value doc(Json::objectValue);
    doc["guid"] = report.guid;
    doc["alternate_update"] = report.alternate_update;
    // Chained indexing creates nested objects: application holds name and version, and
    // operating_system does the same.
    doc["application"]["name"] = report.application_name;
    doc["application"]["version"] = report.application_version;
    doc["operating_system"]["name"] = report.os_name;
    doc["operating_system"]["version"] = report.os_version;
    return write_json(doc);
}

std::string device_report_json(const DeviceReport& r) {
    Json::Value k(Json::objectValue);
    k["original_serial"] = r.original_serial;
    k["serial_sticker"] = r.serial_sticker;
    k["user_serial_number"] = r.user_serial_number;
    k["part_number"] = r.part_number;
    k["active_fw_version"] = r.active_fw_version;
    k["ecu_install_state"] = r.ecu_install_state;
    k["trans_install_state"] = r.trans_install_state;
    k["using_ecu_ots"] = r.using_ecu_ots;
    k["using_trans_ots"] = r.using_trans_ots;
    k["ots_ecu_map_name"] = r.ots_ecu_map_name;
    k["ots_trans_map_name"] = r.ots_trans_map_name;
    k["vehicle_manufacturer"] = r.vehicle_manufacturer;
    k["kx_manufacturer"] = r.kx_manufacturer;
    // These three members are left out when empty; all others are always sent, even as empty
    // values.
    if (!r.board_revision.empty())
        k["board_revision"] = r.board_revision;
    if (!r.vehicle.empty())
        k["vehicle"] = r.vehicle;
    if (!r.transmission.empty())
        k["transmission"] = r.transmission;
    Json::Value doc(Json::objectValue);
    // The device fields sit in one nested object, not at the top level.
    doc["kestrix"] = k;
    return write_json(doc);
}

void send_install_report(const InstallReport& report) {
    send_unauthenticated("api/v1/installs", install_report_json(report));
}

void send_device_report(const DeviceReport& report) {
    send_unauthenticated("api/v1/kestrixs", device_report_json(report));
}

} // namespace webapi
