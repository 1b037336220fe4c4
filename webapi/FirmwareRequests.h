#pragma once
// The requests that need the device token: the firmware update check (which also
// carries the operations the web API asks for), the update fetch (the download links
// of the firmware and updater files) and the diagnostic archive upload. Replies are
// read type by type: a reply of the wrong shape is a failed request, never a crash.
// Every failure is told only by the result; nothing is logged here.
#include "webapi/TokenSession.h"
#include "webapi/WebApiRecords.h"

#include <json/value.h>

#include <cstddef>
#include <string>

namespace webapi {

// The body of the check and the fetch.
std::string firmware_query_json(const FirmwareQuery& query);

// True only after a 200 object read into `result`; a 404 object fills `error`.
bool firmware_update_check(const FirmwareQuery& query, UpdateCheckResult& result);
// True only after a 200 object read into `result`; `unauthorized` is set on every call.
bool firmware_update_fetch(const FirmwareQuery& query, UpdateFetchResult& result);
// The two replies' readers: the rules above, for a reply already received.
bool read_update_check_reply(const Response& reply, UpdateCheckResult& result);
bool read_update_fetch_reply(const Response& reply, UpdateFetchResult& result);
// True only when the final reply is 201. `data` is read while the request runs.
bool upload_diagnostics(const std::string& original_serial, const std::string& board_revision,
                        const char* data, std::size_t length, const std::string& file_name,
                        const std::string& note);
// The upload's multipart POST to base/api/v1/diagnostics.
Response post_diagnostics_multipart(const std::string& base, const std::string& token,
                                    const std::string& original_serial, const std::string& board_revision,
                                    const char* data, std::size_t length, const std::string& file_name,
                                    const std::string& note);

// One element of a file list or of "pending_operations"; false when the element is
// not an object or a member has the wrong type.
bool parse_file_list(const Json::Value& element, RemoteFile& out);
bool parse_pending_operations(const Json::Value& element, PendingOperation& out);

} // namespace webapi
