/*
 * Builds the JSON body shared by the firmware update check and the fetch, posts it through
 * send_authenticated, and reads each reply into a local result. That result reaches the caller
 * only when every required member has been read. List members go through ReadList with an element
 * parser, so one unreadable element fails the whole reply. The diagnostic upload posts a multipart
 * form whose file part reads directly from the caller's buffer.
 */
#include "webapi/FirmwareRequests.h"

#include "webapi/WebApiJson.h"

#include <algorithm>
#include <cstring>

namespace webapi {

namespace {

// Appends every element of doc[key] when it is an array; false when an element is
// unreadable (the whole reply is then unusable).
template <typename T, typename Parse>
bool ReadList(const Json::Value& doc, const char* key, std::vector<T>& out, Parse parse) {
    // An absent or non-array member gives an empty list and true; a bad element gives an empty
    // list and false, never a partial one.
    out.clear();
    const Json::Value& list = member(doc, key);
    if (!list.isArray())
        return true;
    for (const Json::Value& element : list) {
        T item;
        if (!parse(element, item)) {
            out.clear();
            return false;
        }
        out.push_back(std::move(item));
    }
    return true;
}

} // namespace

std::string firmware_query_json(const FirmwareQuery& q) {
    Json::Value doc(Json::objectValue);
    doc["original_serial"] = q.original_serial;
    doc["part_number"] = q.part_number;
    doc["installed_vehicle_id"] = q.installed_vehicle_id;
    doc["beta"] = q.beta;
    doc["current_firmware_version"] = q.current_firmware_version;
    // The board revision sent is what report_board_revision gives for this query, not the field as
    // stored.
    doc["board_revision"] = report_board_revision(q, q.board_revision);
    doc["kernel_version"] = q.kernel_version;
    doc["updater_type"] = q.updater_type;
    doc["force_update"] = q.force_update;
    return write_json(doc);
}

bool parse_file_list(const Json::Value& element, RemoteFile& out) {
    int size = 0;
    // Reset first, so a failed parse leaves defaults rather than a mix of old and new values.
    out = RemoteFile();
    if (!read_text(element, "filename", out.filename) || !read_int(element, "size", size) ||
        !read_text(element, "md5", out.md5) || !read_text(element, "url", out.url))
        return false;
    out.size = size;
    return true;
}

bool parse_pending_operations(const Json::Value& element, PendingOperation& out) {
    int id = 0;
    out = PendingOperation();
    if (!read_text(element, "operation_type", out.operation_type) || !read_int(element, "operation_id", id))
        return false;
    out.operation_id = id;
    return true;
}

bool firmware_update_check(const FirmwareQuery& query, UpdateCheckResult& result) {
    const std::string body = firmware_query_json(query);
    // The body is built once, outside the lambda, which send_authenticated calls with the base
    // address and token.
    const Response r = send_authenticated([&](const std::string& base, const std::string& token) {
        return http_post(base, "api/v1/firmware/update_check", body, token);
    });
    return read_update_check_reply(r, result);
}

bool read_update_check_reply(const Response& r, UpdateCheckResult& result) {
    // Cleared on every call, so error holds text only after a 404 whose object has a text error
    // member.
    result.error.clear();
    if (r.error || (r.status_code != 200 && r.status_code != 404))
        return false;
    Json::Value doc;
    if (!parse_object(r.text, doc))
        return false;
    // A 404 is parsed only to take its error text; it still returns false and leaves the other
    // result fields as they were.
    if (r.status_code == 404) {
        std::string error;
        if (read_text(doc, "error", error))
            result.error = error;
        return false;
    }
    // Decoding into read keeps result whole on failure: a missing revision returns false with the
    // earlier update_available and version untouched.
    UpdateCheckResult read;
    if (!read_bool(doc, "update_available", read.update_available) || !read_text(doc, "version", read.version) ||
        !read_uint(doc, "revision", read.revision) ||
        !ReadList(doc, "pending_operations", read.pending_operations, parse_pending_operations))
        return false;
    result = std::move(read);
    return true;
}

bool firmware_update_fetch(const FirmwareQuery& query, UpdateFetchResult& result) {
    const std::string body = firmware_query_json(query);
    const Response r = send_authenticated([&](const std::string& base, const std::string& token) {
        return http_post(base, "api/v1/firmware/update_fetch", body, token);
    });
    return read_update_fetch_reply(r, result);
}

bool read_update_fetch_reply(const Response& r, UpdateFetchResult& result) {
    // Set before any other check: a 401 gives false with unauthorized true, while a transport
    // error gives false with it false.
    result.unauthorized = !r.error && r.status_code == 401;
    if (r.error || r.status_code != 200)
        return false;
    Json::Value doc;
    if (!parse_object(r.text, doc))
        return false;
    UpdateFetchResult read;
    if (!ReadList(doc, "updater_files", read.updater_files, parse_file_list) ||
        !ReadList(doc, "firmware_files", read.firmware_files, parse_file_list))
        return false;
    // Only the two lists are moved over, so unauthorized keeps the value set above.
    result.updater_files = std::move(read.updater_files);
    result.firmware_files = std::move(read.firmware_files);
    return true;
}

Response post_diagnostics_multipart(const std::string& base, const std::string& token,
                                    const std::string& original_serial, const std::string& board_revision,
                                    const char* data, std::size_t length, const std::string& file_name,
                                    const std::string& note) {
    std::vector<FormPart> parts;
    FormPart serial;
    serial.name = "original_serial";
    serial.text = original_serial;
    parts.push_back(serial);
    FormPart file;
    file.name = "file";
    file.filename = file_name;
    file.size = length;
    // Read straight from the caller's bytes: no copy of the archive is made.
    file.read = [data, length](char* target, std::size_t want, std::size_t offset) -> std::size_t {
        if (offset >= length)
            return 0;
        const std::size_t n = std::min(want, length - offset);
        std::memcpy(target, data + offset, n);
        return n;
    };
    parts.push_back(file);
    // The board_revision and notes parts are added only when non-empty, after original_serial and
    // file.
    if (!board_revision.empty()) {
        FormPart p;
        p.name = "board_revision";
        p.text = board_revision;
        parts.push_back(p);
    }
    if (!note.empty()) {
        FormPart p;
        p.name = "notes";
        p.text = note;
        parts.push_back(p);
    }
    return http_post_multipart(base, "api/v1/diagnostics", parts, token);
}

bool upload_diagnostics(const std::string& original_serial, const std::string& board_revision,
                        const char* data, std::size_t length, const std::string& file_name,
                        const std::string& note) {
    const std::string revision = report_board_revision(original_serial, board_revision);
    const Response r = send_authenticated([&](const std::string& base, const std::string& token) {
        return post_diagnostics_multipart(base, token, original_serial, revision, data, length, file_name, note);
    });
    // Any other status is false, a 200 included.
    return r.status_code == 201;
}

} // namespace webapi
