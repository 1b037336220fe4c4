// The requests that carry the device token, against the fake web API: the query
// document, how check and fetch replies are read (wrong shapes refused, never a
// crash), the diagnostics form, and the reports' documents.
#include "webapi/FirmwareRequests.h"

#include "tests/webapi/WebApiFixture.h"
#include "webapi/Reports.h"

#include <vector>

namespace FirmwareRequests_test {

using sim::servers::ScriptedReply;

// The fixture installs a counting authenticator, so authenticated requests can earn a token on
// demand, and fills in one query that every test reuses.
class FirmwareRequestsTest : public kxtest::WebApiTest {
protected:
    void SetUp() override {
        kxtest::WebApiTest::SetUp();
        // The authenticator is set before any request so that a send with no token can run a
        // handshake first instead of failing with a made-up 401.
        webapi::set_authenticator(countingAuthenticator());
        query.original_serial = "21012345";
        query.part_number = "KX3-XAA-001";
        query.current_firmware_version = "1.4.0.0";
        query.updater_type = "usb";
    }
    webapi::FirmwareQuery query;
};

// An empty query still lists all nine members in sorted key order, with `updater_type` defaulting
// to "web" and a trailing newline. An empty board revision is filled from the session only when
// the serials match, and an explicit one wins.
TEST_F(FirmwareRequestsTest, QueryDocumentHasEveryMemberAndTheSessionsBoardRevisionOnlyForItsDevice) {
    EXPECT_EQ(webapi::firmware_query_json(webapi::FirmwareQuery()),
              "{\"beta\":false,\"board_revision\":\"\",\"current_firmware_version\":\"\",\"force_update\":false,"
              "\"installed_vehicle_id\":\"\",\"kernel_version\":\"\",\"original_serial\":\"\",\"part_number\":\"\","
              "\"updater_type\":\"web\"}\n");
    // A handshake result of 0 means a token was issued and stored, together with board revision
    // "rev-B", for serial 21012345.
    ASSERT_EQ(handshake("21012345", "rev-B"), 0);
    EXPECT_NE(webapi::firmware_query_json(query).find("\"board_revision\":\"rev-B\""), std::string::npos);
    query.board_revision = "own";
    EXPECT_NE(webapi::firmware_query_json(query).find("\"board_revision\":\"own\""), std::string::npos);
    query.board_revision.clear();
    // With a serial other than the session's, "rev-B" is not borrowed, so `board_revision` stays
    // empty.
    query.original_serial = "0000ffff";
    EXPECT_NE(webapi::firmware_query_json(query).find("\"board_revision\":\"\""), std::string::npos);
}

// A single member of the wrong type, a non-object reply or a non-200/404 status fails the whole
// check and leaves every field at its default. Only a 404 with a string "error" fills in the
// reason.
TEST_F(FirmwareRequestsTest, UpdateCheckRepliesAreReadOnlyWhenWellFormed) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool ok;
        bool available;
        std::string version;
        unsigned revision;
        size_t operations;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"offer with operations", 200,
         "{\"update_available\":true,\"version\":\"1.6.0.0\",\"revision\":3,\"pending_operations\":"
         "[{\"operation_type\":\"gather_diagnostics\",\"operation_id\":7},{\"operation_type\":\"x\"}]}",
         true, true, "1.6.0.0", 3, 2, ""},
        {"no operations member", 200, "{\"update_available\":false}", true, false, "", 0, 0, ""},
        {"404 with a reason", 404, "{\"error\":\"unknown device\"}", false, false, "", 0, 0, "unknown device"},
        {"404 reason of the wrong type", 404, "{\"error\":[1]}", false, false, "", 0, 0, ""},
        {"an array", 200, "[{\"update_available\":true}]", false, false, "", 0, 0, ""},
        {"not json", 200, "<html>", false, false, "", 0, 0, ""},
        {"500", 500, "{}", false, false, "", 0, 0, ""},
        {"flag as text", 200, "{\"update_available\":\"yes\"}", false, false, "", 0, 0, ""},
        {"version as number", 200, "{\"version\":1.6}", false, false, "", 0, 0, ""},
        {"negative revision", 200, "{\"revision\":-1}", false, false, "", 0, 0, ""},
        {"operation not an object", 200, "{\"pending_operations\":[\"gather_diagnostics\"]}", false, false, "",
         0, 0, ""},
        {"operation id as text", 200, "{\"pending_operations\":[{\"operation_id\":\"7\"}]}", false, false, "", 0,
         0, ""},
        {"operation id beyond 32 bits", 200, "{\"pending_operations\":[{\"operation_id\":4294967296}]}", false,
         false, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api.setUpdateCheckReply(c.status, c.body);
        webapi::UpdateCheckResult result;
        // "stale" must be gone afterwards: each case expects either "" or the server's reason,
        // which proves the call resets `error`.
        result.error = "stale";
        EXPECT_EQ(webapi::firmware_update_check(query, result), c.ok);
        EXPECT_EQ(result.update_available, c.available);
        EXPECT_EQ(result.version, c.version);
        EXPECT_EQ(result.revision, c.revision);
        EXPECT_EQ(result.pending_operations.size(), c.operations);
        EXPECT_EQ(result.error, c.error);
    }
    // Replaying the first case shows the operation details: the unknown type "x" is still kept,
    // and its missing `operation_id` reads as 0.
    api.setUpdateCheckReply(200, cases[0].body);
    webapi::UpdateCheckResult result;
    ASSERT_TRUE(webapi::firmware_update_check(query, result));
    EXPECT_EQ(result.pending_operations[0].operation_type, "gather_diagnostics");
    EXPECT_EQ(result.pending_operations[0].operation_id, 7);
    EXPECT_EQ(result.pending_operations[1].operation_id, 0);
    // The request body is exactly the query document, and the bearer token is the one held in the
    // session.
    const auto sent = api.requests().back();
    EXPECT_EQ(sent.body, webapi::firmware_query_json(query));
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + webapi::session_copy().token);
}

// A missing list, or a list that is not an array, counts as empty and still succeeds. Any bad
// element fails the whole reply with both lists empty, and a 200 never sets `unauthorized`.
TEST_F(FirmwareRequestsTest, UpdateFetchRepliesAreReadOnlyWhenWellFormed) {
    const std::string file = "{\"filename\":\"kx-app.img\",\"size\":5,\"md5\":\"ab\",\"url\":\"http://h/f\"}";
    struct Case {
        const char* what;
        std::string body;
        bool ok;
        size_t updater;
        size_t firmware;
    };
    const std::vector<Case> cases = {
        {"both lists", "{\"updater_files\":[" + file + "],\"firmware_files\":[" + file + "," + file + "]}", true, 1,
         2},
        {"empty object", "{}", true, 0, 0},
        {"list not an array", "{\"firmware_files\":{}}", true, 0, 0},
        {"an array", "[" + file + "]", false, 0, 0},
        {"element not an object", "{\"firmware_files\":[1]}", false, 0, 0},
        {"size as text", "{\"firmware_files\":[{\"size\":\"5\"}]}", false, 0, 0},
        {"size beyond 32 bits", "{\"firmware_files\":[{\"size\":3000000000}]}", false, 0, 0},
        {"url as object", "{\"updater_files\":[{\"url\":{}}]}", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        api.setUpdateFetchReply(200, c.body);
        webapi::UpdateFetchResult result;
        EXPECT_EQ(webapi::firmware_update_fetch(query, result), c.ok);
        EXPECT_EQ(result.updater_files.size(), c.updater);
        EXPECT_EQ(result.firmware_files.size(), c.firmware);
        EXPECT_FALSE(result.unauthorized);
    }
    // Replaying the first case checks that each listed file's four members are copied as sent.
    api.setUpdateFetchReply(200, cases[0].body);
    webapi::UpdateFetchResult result;
    ASSERT_TRUE(webapi::firmware_update_fetch(query, result));
    EXPECT_EQ(result.firmware_files[1].filename, "kx-app.img");
    EXPECT_EQ(result.firmware_files[1].size, 5);
    EXPECT_EQ(result.firmware_files[1].md5, "ab");
    EXPECT_EQ(result.firmware_files[1].url, "http://h/f");

    // Refused twice: unauthorized, the session forgotten.
    api.script("POST", "api/v1/firmware/update_fetch", ScriptedReply{401, "{}", 0, false, ""}, 2);
    // The two scripted 401s cover the first send and the send after the renewal, so the call
    // fails, sets `unauthorized` and leaves the session without a token.
    EXPECT_FALSE(webapi::firmware_update_fetch(query, result));
    EXPECT_TRUE(result.unauthorized);
    EXPECT_TRUE(webapi::session_copy().token.empty());
}

// The multipart form always begins with the serial and the file; `board_revision` and `notes` are
// added in that order only when non-empty. Only a 201 status counts as success.
TEST_F(FirmwareRequestsTest, DiagnosticsFormHoldsItsPartsInOrderAndOnly201Succeeds) {
    // The archive holds a NUL byte, so its explicit length of 12 keeps every byte, and the content
    // check shows that the upload is not cut at the NUL.
    const std::string archive("tar\0gz bytes", 12);
    struct Case {
        const char* what;
        std::string board;
        std::string note;
        std::vector<std::string> parts;
    };
    const std::vector<Case> cases = {
        {"bare", "", "", {"original_serial", "file"}},
        {"with board", "B2", "", {"original_serial", "file", "board_revision"}},
        {"with note", "", "engine stalls", {"original_serial", "file", "notes"}},
        {"all", "B2", "engine stalls", {"original_serial", "file", "board_revision", "notes"}},
    };
    // The session has no board revision to lend, so any `board_revision` part can only come from
    // the case itself.
    ASSERT_EQ(handshake("21012345", ""), 0);  // a session without a board revision
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log makes `requests().back()` this case's upload and no earlier request.
        api.clearLog();
        EXPECT_TRUE(webapi::upload_diagnostics("21012345", c.board, archive.data(), archive.size(),
                                               "kx_info-1.tar.gz", c.note));
        const auto sent = api.requests().back();
        EXPECT_EQ(sent.path, "api/v1/diagnostics");
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + webapi::session_copy().token);
        std::vector<std::string> names;
        for (const auto& p : sent.parts)
            names.push_back(p.name);
        EXPECT_EQ(names, c.parts);
        ASSERT_GE(sent.parts.size(), 2u);
        EXPECT_EQ(sent.parts[0].content, "21012345");
        EXPECT_EQ(sent.parts[1].filename, "kx_info-1.tar.gz");
        EXPECT_EQ(sent.parts[1].content, archive);
    }
    // A 200 status is not enough here: the upload reports success only on 201.
    api.setDiagnosticsStatus(200);
    EXPECT_FALSE(webapi::upload_diagnostics("21012345", "", archive.data(), archive.size(), "a.tgz", ""));
}

// Reports are compact JSON with sorted keys and a trailing newline. `board_revision`, `vehicle`
// and `transmission` appear only when set, while the other members are written even when empty.
TEST(WebApiReports, DocumentsAreCompactSortedAndLeaveOutEmptyOptionalMembers) {
    webapi::InstallReport install;
    install.guid = "g";
    install.application_name = "Kestrix Manager";
    install.application_version = "4.0.1";
    install.os_name = "Linux";
    install.os_version = "debian 12";
    EXPECT_EQ(webapi::install_report_json(install),
              "{\"alternate_update\":false,\"application\":{\"name\":\"Kestrix Manager\",\"version\":\"4.0.1\"},"
              "\"guid\":\"g\",\"operating_system\":{\"name\":\"Linux\",\"version\":\"debian 12\"}}\n");

    webapi::DeviceReport r;
    r.original_serial = "000012ab";
    r.user_serial_number = 77;
    r.using_ecu_ots = true;
    const std::string bare =
        "{\"kestrix\":{\"active_fw_version\":\"\",\"ecu_install_state\":\"\",\"kx_manufacturer\":\"\","
        "\"original_serial\":\"000012ab\",\"ots_ecu_map_name\":\"\",\"ots_trans_map_name\":\"\","
        "\"part_number\":\"\",\"serial_sticker\":\"\",\"trans_install_state\":\"\",\"user_serial_number\":77,"
        "\"using_ecu_ots\":true,\"using_trans_ots\":false,\"vehicle_manufacturer\":\"\"}}\n";
    EXPECT_EQ(webapi::device_report_json(r), bare);
    r.board_revision = "B";
    r.vehicle = "V";
    r.transmission = "T";
    const std::string full = webapi::device_report_json(r);
    // Each find checks an optional member in its alphabetical slot between its neighbours, for
    // example `board_revision` directly after `active_fw_version`.
    EXPECT_NE(full.find("\"active_fw_version\":\"\",\"board_revision\":\"B\","), std::string::npos);
    EXPECT_NE(full.find("\"trans_install_state\":\"\",\"transmission\":\"T\","), std::string::npos);
    EXPECT_NE(full.find("\"using_trans_ots\":false,\"vehicle\":\"V\",\"vehicle_manufacturer\""), std::string::npos);
}

}  // namespace FirmwareRequests_test
