// The web API channel of the firmware check and update, against the simulated Kestrix
// and the fake web API: which devices reach the API, what its answers make of the
// check, when the check falls back to the static links, and the update's fetch whose
// files reach the writing step only when every one of them matched its digest.
#include "kestrix_manager/update/ApiFirmwareChannel.h"
#include "kestrix_manager/update/ApiFirmwareCheck.h"
#include "kestrix_manager/update/FirmwareCheckWorker.h"
#include "kestrix_manager/update/ApiFirmwareUpdate.h"

#include "Util/Md5.h"
#include "kestrix_manager/device/KXConnectionOnline.h"
#include "tests/kestrix_manager/update/MemoryUpdateSettings.h"
#include "tests/kestrix_manager/update/UpdateSimFixture.h"
#include "tests/webapi/WebApiFixture.h"

#include <json/json.h>

#include <functional>
#include <map>

namespace ApiChannel_simtest {

using sim::servers::ScriptedReply;

// Fixture joining the simulated device of UpdateSimTest with the fake web API; settings and state
// are members, so a check and the RunApiUpdate calls after it work on the same objects.
class ApiChannelSim : public kxtest::UpdateSimTest {
protected:
    // The device side is set up before the web API part and torn down after it, in reverse order.
    void SetUp() override {
        kxtest::UpdateSimTest::SetUp();
        web.SetUp();
    }
    void TearDown() override {
        web.TearDown();
        kxtest::UpdateSimTest::TearDown();
    }
    kxtest::WebApiPart web;
    sim::servers::FakeWebApi& api() { return web.api; }

    // getInfo must succeed before any check runs in a test.
    void connect(sim::SimProfile profile = kxtest::Profile()) {
        makeDevice(std::move(profile));
        ASSERT_TRUE(connection->getInfo());
    }
    // The check's web API steps with nothing cancelled.
    update::ApiCheckOutcome check(int& result, FirmwareVersion& found) {
        // The cancel predicate always answers false, so every step of the check runs.
        return update::RunApiCheck(*connection, settings, [] { return false; }, state, result, found);
    }
    // Method and path of each request in the order sent, for comparing with an expected sequence.
    std::vector<std::string> requestLines() {
        std::vector<std::string> lines;
        for (const auto& r : api().requests())
            lines.push_back(r.method + " " + r.path);
        return lines;
    }
    // Parses the body of the last request to this path; a path never requested gives a null value.
    Json::Value body(const std::string& path) {
        Json::Value doc;
        for (const auto& r : api().requests())
            if (r.path == path)
                Json::Reader().parse(r.body, doc);
        return doc;
    }

    update::ApiCheckSettings settings;
    update::ApiCheckState state;
};

// Hex MD5 of the bytes, the form the fetch reply's md5 field carries.
std::string Md5OfText(const std::string& bytes) {
    std::string md5;
    Md5Hex(bytes.data(), bytes.size(), md5);
    return md5;
}

TEST_F(ApiChannelSim, OnlyADeviceWithItsOwnTokenIsCheckedThroughTheApi) {
    const std::string offer = R"({"update_available":true,"version":"1.6.0.0","revision":0,)"
                              R"("pending_operations":[{"operation_type":"gather_diagnostics","operation_id":7}]})";
    auto noChallenge = kxtest::Profile();
    // Clears one feature bit; the cases below pair this profile with firmware that cannot answer a
    // challenge.
    noChallenge.features &= ~0x400u;
    const ScriptedReply fakeAnswers{0, "", 0, false, ""};
    // Expected log prefix; the cases append a digit in parentheses to it.
    const std::string handshakeFailed = "kxm_data_collection::EstablishSusSession: VREX API Authentication: handshake failed ";
    struct Case {
        const char* what;
        sim::SimProfile profile;
        ScriptedReply handshake;  // status 0: the fake's own answer
        int checkStatus;
        std::string checkReply;
        update::ApiCheckOutcome outcome;
        bool session;     // the connection holds a session of its own
        bool reportSent;  // the device report went out
        bool checkAsked;
        std::string logLine;
    };
    // Only a token issued and a well-formed 200 answer give Answered; refusals, server errors, the
    // second-generation board and bad check answers give Static, and of these only the ones that
    // got a session still ask the update check.
    const std::vector<Case> cases = {
        {"token issued, update offered", kxtest::Profile(), fakeAnswers, 200, offer,
         update::ApiCheckOutcome::Answered, true, false, true,
         "VREX API Update Operation: update_available=1, 1 pending operations"},
        {"firmware cannot answer", noChallenge, fakeAnswers, 200, offer, update::ApiCheckOutcome::Static, false, true,
         false, "VREX API Authentication: Kestrix firmware cannot answer a challenge; using the static update links"},
        {"handshake refused", kxtest::Profile(), {401, R"({"error":"invalid_handshake"})", 0, false, ""}, 200, offer,
         update::ApiCheckOutcome::Static, false, true, false, handshakeFailed + "(2)"},
        {"server error on the handshake", kxtest::Profile(), {500, "{}", 0, false, ""}, 200, offer,
         update::ApiCheckOutcome::Static, false, false, false, handshakeFailed + "(5)"},
        {"second-generation board", kxtest::Profile("v2b"), fakeAnswers, 200, offer, update::ApiCheckOutcome::Static,
         false, false, false, ""},
        {"check answered 404", kxtest::Profile(), fakeAnswers, 404, R"({"error":"unknown_part"})",
         update::ApiCheckOutcome::Static, true, false, true,
         "VREX API Update Operation: update check failed: unknown_part; falling back to the static update links"},
        {"check answered with the wrong shape", kxtest::Profile(), fakeAnswers, 200,
         R"({"update_available":"yes","version":"1.6.0.0"})", update::ApiCheckOutcome::Static, true, false, true,
         "VREX API Update Operation: update check failed; falling back to the static update links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect(c.profile);
        // Logs and scripts are cleared after connecting, so the counts see only the check.
        api().clearLog();
        api().clearScripts();
        clearLog();
        // Scripted handshake replies replace the fake's own for these cases only.
        if (c.handshake.status != 0)
            api().script("PATCH", "api/v1/kestrixs", c.handshake, 3);
        api().setUpdateCheckReply(c.checkStatus, c.checkReply);
        int result = -1;
        FirmwareVersion found;
        EXPECT_EQ(check(result, found), c.outcome);
        // The install report goes out exactly once in every case.
        EXPECT_EQ(api().count("PATCH", "api/v1/installs"), 1);
        // Every handshake follows a challenge; a PATCH beyond them is the device report.
        EXPECT_EQ(api().count("PATCH", "api/v1/kestrixs") > api().count("GET", "api/v1/challenge"), c.reportSent);
        EXPECT_EQ(connection->webSessionActive(), c.session);
        EXPECT_EQ(api().count("POST", "api/v1/firmware/update_check"), c.checkAsked ? 1 : 0);
        EXPECT_EQ(state.apiCheckSucceeded, c.outcome == update::ApiCheckOutcome::Answered);
        // An empty expected line skips the log check; the second-generation board case has none.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(logged(c.logLine));
        }
        // The remaining checks need a full answer.
        if (c.outcome != update::ApiCheckOutcome::Answered)
            continue;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(found.text, "1.6.0.0");
        EXPECT_EQ(connection->newestFirmwareVersion().text, "1.6.0.0");
        ASSERT_EQ(state.updateCheckResult.pending_operations.size(), 1u);
        EXPECT_EQ(state.updateCheckResult.pending_operations[0].operation_id, 7);
        const Json::Value query = body("api/v1/firmware/update_check");
        EXPECT_EQ(query["updater_type"].asString(), "usb");
        EXPECT_EQ(query["current_firmware_version"].asString(), "1.5.0.0-12000");
        EXPECT_EQ(query["original_serial"].asString(), "67112345");
        EXPECT_EQ(query["board_revision"].asString(), kx().profile().infoString3);
        EXPECT_FALSE(query["force_update"].asBool());
        EXPECT_TRUE(logged("VREX API Update Operation: checking for update, serial=67112345 part=" +
                           query["part_number"].asString() + " fw=1.5.0.0-12000"));
        // The part number is compared with the one the device settings give, not with a fixed
        // text.
        EXPECT_EQ(query["part_number"].asString(), kxm_data_collection::SettingsPartNumber(connection->settings()));
    }
}

TEST_F(ApiChannelSim, CurrentFirmwareNeedsVerificationOnlyForARevisionNotRecorded) {
    connect();
    std::string askedDevice, askedVersion;
    struct Case {
        int offered;
        int recorded;  // -1: none
        int result;
    };
    // Each case is offered, recorded, expected result: an offered revision of 0 gives 0 without
    // asking, a nonzero one gives 2 when nothing is recorded or the recorded one is lower; offered
    // 3 and recorded 2 gives 2, while recorded 3 or 4 gives 0.
    for (const Case& c : std::vector<Case>{{3, 3, 0}, {3, 4, 0}, {3, 2, 2}, {3, -1, 2}, {0, -1, 0}, {0, 5, 0}}) {
        SCOPED_TRACE("offered " + std::to_string(c.offered) + ", recorded " + std::to_string(c.recorded));
        int asked = 0;
        // Counts how often the check asks for the recorded revision and keeps the device and
        // version it asked about.
        settings.recordedRevision = [&](const std::string& device, const std::string& version) {
            ++asked;
            askedDevice = device;
            askedVersion = version;
            return c.recorded;
        };
        api().setUpdateCheckReply(200, R"({"update_available":false,"version":"","revision":)" +
                                           std::to_string(c.offered) + "}");
        int result = -1;
        FirmwareVersion found;
        // update_available is false, so the found version stays the one the device runs.
        ASSERT_EQ(check(result, found), update::ApiCheckOutcome::Answered);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(found.text, "1.5.0.0-12000");
        EXPECT_EQ(state.offeredRevision, c.offered);
        EXPECT_EQ(asked, c.offered != 0 ? 1 : 0);
    }
    // The lookup is keyed by the device id text and the running version.
    EXPECT_EQ(askedDevice, FormatDeviceIdString(connection->settings()));
    EXPECT_EQ(askedVersion, "1.5.0.0-12000");
}

TEST_F(ApiChannelSim, EachCancelCheckPointEndsTheCheckThere) {
    // Check points: after the install report, after the session, after the update check.
    const std::vector<std::vector<std::string>> sentBefore = {
        {"PATCH api/v1/installs"},
        {"PATCH api/v1/installs", "GET api/v1/challenge", "PATCH api/v1/kestrixs"},
        {"PATCH api/v1/installs", "GET api/v1/challenge", "PATCH api/v1/kestrixs", "POST api/v1/firmware/update_check"},
    };
    // stopAt picks which of the three check points cancels; the predicate answers true on its
    // stopAt+1-th call.
    for (std::size_t stopAt = 0; stopAt < sentBefore.size(); ++stopAt) {
        SCOPED_TRACE("check point " + std::to_string(stopAt + 1));
        connect();
        api().clearLog();
        std::size_t points = 0;
        int result = -1;
        FirmwareVersion found;
        EXPECT_EQ(update::RunApiCheck(*connection, settings, [&] { return points++ == stopAt; }, state, result,
                                      found),
                  update::ApiCheckOutcome::Cancelled);
        // No check point is consulted after the one that cancelled.
        EXPECT_EQ(points, stopAt + 1);
        // Only the requests before that point were sent, in that order.
        EXPECT_EQ(requestLines(), sentBefore[stopAt]);
    }
}

// One file for ServeFiles to list and serve; a nonempty md5 lets a case announce a digest the
// bytes do not have.
struct ServedFile {
    std::string name;
    std::string bytes;
    std::string md5;  // empty: the file's own digest
};

// A fetch reply listing the files, each served by the fake under files/<list>/<index>
// (the link need not hold the name, as a signed link would not).
std::string ServeFiles(sim::servers::FakeWebApi& api, const std::vector<ServedFile>& firmware,
                       const std::vector<ServedFile>& updater) {
    Json::Value reply(Json::objectValue);
    auto list = [&](const char* key, const std::vector<ServedFile>& files) {
        Json::Value array(Json::arrayValue);
        for (const ServedFile& f : files) {
            // The index is the array size before this entry is appended, so each list numbers its
            // files 0, 1 and so on.
            const std::string path = std::string("files/") + key + "/" + std::to_string(array.size());
            api.script("GET", path, ScriptedReply{200, f.bytes, 0, false, ""}, 0);
            Json::Value entry;
            entry["filename"] = f.name;
            entry["size"] = static_cast<int>(f.bytes.size());
            // The announced size is always the true byte count; only the digest can be made to
            // differ.
            entry["md5"] = f.md5.empty() ? Md5OfText(f.bytes) : f.md5;
            entry["url"] = api.baseUrl() + "/" + path;
            array.append(entry);
        }
        reply[key] = array;
    };
    list("firmware_files", firmware);
    list("updater_files", updater);
    // Compact JSON holding both lists, empty ones included.
    return Json::FastWriter().write(reply);
}

TEST_F(ApiChannelSim, UpdateWritesTheFetchedFilesOnlyWhenEveryOneMatched) {
    // Two firmware files and one updater file, each announced with its own correct digest.
    const std::vector<ServedFile> firmware = {{"kx-app.img", std::string(3000, 'a'), ""},
                                              {"MD5SUMS", "digests\n", ""}};
    const std::vector<ServedFile> updater = {{"manifest", "updater manifest\n", ""}};
    struct Case {
        const char* what;
        std::vector<ServedFile> firmware;
        std::vector<ServedFile> updater;
        bool revisionUpdate;
        int result;  // what the run returns (the writer answers 1)
        bool boots = true;  // the device then runs the offered version
    };
    // Results: 2 when every file matched and the device then reports the offered version, 1 when
    // written but it does not, -1 when a file fails its digest or its name leaves its folder, and
    // then the writer is never called.
    const std::vector<Case> cases = {
        {"all files match", firmware, updater, false, 2},
        {"a verification forces the fetch", firmware, updater, true, 2},
        // Written, but the device came back on another firmware: not a success.
        {"the device runs another firmware afterwards", firmware, updater, false, 1, false},
        {"an updater file differs from its digest", firmware, {{"manifest", "updater manifest\n", Md5OfText("other")}},
         false, -1},
        {"a firmware file named outside its folder", {{"../kx-app.img", "x", ""}}, updater, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect();
        // A check answered with revision 4 must come first, since the update uses its offer.
        api().setUpdateCheckReply(200, R"({"update_available":true,"version":"1.6.0.0","revision":4})");
        int result = -1;
        FirmwareVersion found;
        ASSERT_EQ(check(result, found), update::ApiCheckOutcome::Answered);
        // The check's scripts are dropped before the fetch's own files are scripted.
        api().clearScripts();
        api().setUpdateFetchReply(200, ServeFiles(api(), c.firmware, c.updater));
        api().clearLog();
        // Set to 1 here; a successful run leaves it at 2.
        connection->transferMode() = 1;

        std::map<std::string, std::string> written;
        update::ApiUpdateFiles seen;
        int writes = 0;
        // The writing step as the update sees it: it requires every buffer to be protected, copies
        // the bytes out through SecureBufferAccess and, when boots is set, makes the device report
        // the target version.
        auto writer = [&](update::ApiUpdateFiles& files) {
            ++writes;
            for (auto* map : {&files.firmware, &files.updater})
                for (auto& [name, buffer] : *map) {
                    EXPECT_TRUE(buffer.IsProtected()) << name;
                    // The buffer's bytes are read only while this access object exists.
                    Util::Security::SecureBufferAccess open(buffer);
                    written[name] = std::string(buffer.Data(), buffer.Size());
                }
            seen.localFolder = files.localFolder;
            seen.deviceVersion = files.deviceVersion;
            seen.targetVersion = files.targetVersion;
            if (c.boots) {
                auto booted = kx().profile();
                booted.firmwareVersion = "v" + files.targetVersion.text;
                kx().setProfile(booted);
            }
            // 1 is the writer's success; the run returns 2 only when the device then runs the
            // target, and 1 otherwise.
            return 1;
        };
        std::atomic<bool> cancel{false};
        EXPECT_EQ(update::RunApiUpdate(*connection, state, c.revisionUpdate, "/storage", &sink, cancel, writer),
                  c.result);
        // The fetch's force_update follows revisionUpdate.
        EXPECT_EQ(body("api/v1/firmware/update_fetch")["force_update"].asBool(), c.revisionUpdate);
        EXPECT_EQ(body("api/v1/firmware/update_fetch")["original_serial"].asString(), "67112345");
        // A fetch with any refused file never reaches the writer.
        if (c.result < 0) {
            EXPECT_EQ(writes, 0);
            continue;
        }
        std::map<std::string, std::string> expected;
        for (const auto& f : c.firmware)
            expected[f.name] = f.bytes;
        for (const auto& f : c.updater)
            expected[f.name] = f.bytes;
        EXPECT_EQ(written, expected);
        // Files are placed under the storage folder by part number, and the device version keeps
        // its v prefix.
        EXPECT_EQ(seen.localFolder, "/storage/" + connection->partNumber());
        EXPECT_EQ(seen.deviceVersion.text, "v1.5.0.0-12000");
        EXPECT_EQ(seen.targetVersion.text, "1.6.0.0");
        EXPECT_EQ(connection->transferMode().load(), 2);
        EXPECT_TRUE(connection->webSessionActive());
    }
    // The sink holds the events of all cases, so the first progress text comes from the first
    // download.
    std::vector<std::string> progress;
    for (const auto& e : sink.of(update::ProgressEvent::Progress))
        progress.push_back(e.text);
    EXPECT_EQ(progress.front(), "Downloading firmware files...");
    // Each refused case names the file that failed in the log.
    EXPECT_TRUE(logged("VREX API Update Operation: failed to download manifest"));
    EXPECT_TRUE(logged("VREX API Update Operation: failed to download ../kx-app.img"));
}

// The updater's steps are told the version the device runs: a device gone before the
// update reads it again, or one whose version text says nothing, ends the run once the
// fetch is answered, before any listed file is downloaded or anything written.
TEST_F(ApiChannelSim, ADeviceWhoseVersionCannotBeReadAgainEndsTheUpdateBeforeAnyDownload) {
    const std::vector<ServedFile> firmware = {{"kx-app.img", std::string(3000, 'a'), ""}};
    const std::vector<ServedFile> updater = {{"manifest", "updater manifest\n", ""}};
    struct Case {
        const char* what;
        std::function<void()> fault;
    };
    // Each fault hits after the check and before the update runs: the device is unplugged, or its
    // version text is replaced by one that does not parse.
    const std::vector<Case> cases = {
        {"the device left", [&] { kx().unplug(); }},
        {"the version text is unreadable",
         [&] {
             auto profile = kx().profile();
             profile.firmwareVersion = "garbage";
             kx().setProfile(profile);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connect();
        api().clearScripts();
        api().setUpdateCheckReply(200, R"({"update_available":true,"version":"1.6.0.0","revision":4})");
        int result = -1;
        FirmwareVersion found;
        ASSERT_EQ(check(result, found), update::ApiCheckOutcome::Answered);
        api().setUpdateFetchReply(200, ServeFiles(api(), firmware, updater));
        api().clearLog();
        clearLog();
        c.fault();
        int writes = 0;
        auto writer = [&](update::ApiUpdateFiles&) { return ++writes; };
        std::atomic<bool> cancel{false};
        // The fetch is asked once, but neither listed file is requested and nothing is written.
        EXPECT_EQ(update::RunApiUpdate(*connection, state, false, "/storage", &sink, cancel, writer),
                  update::kApiUpdateUnusable);
        EXPECT_EQ(api().count("POST", "api/v1/firmware/update_fetch"), 1);
        EXPECT_EQ(api().count("GET", "files/firmware_files/0"), 0);
        EXPECT_EQ(api().count("GET", "files/updater_files/0"), 0);
        EXPECT_EQ(writes, 0);
        EXPECT_TRUE(logged("invalid device state"));
    }
}

TEST_F(ApiChannelSim, ARefusedSessionEndsTheUpdateAsExpiredAndOtherFetchFailuresAsUnusable) {
    connect();
    int result = -1;
    FirmwareVersion found;
    api().setUpdateCheckReply(200, R"({"update_available":true,"version":"1.6.0.0"})");
    ASSERT_EQ(check(result, found), update::ApiCheckOutcome::Answered);
    std::atomic<bool> cancel{false};
    int writes = 0;
    auto writer = [&](update::ApiUpdateFiles&) { return ++writes; };

    // A fetch that fails on the server's side: the static links may still serve.
    api().setUpdateFetchReply(500, "{}");
    EXPECT_EQ(update::RunApiUpdate(*connection, state, false, "/storage", &sink, cancel, writer),
              update::kApiUpdateUnusable);

    // The web API refuses the token and the device cannot earn another.
    api().revokeTokens();
    // With tokens revoked and the challenge answering 503, the device cannot get a new token.
    api().script("GET", "api/v1/challenge", ScriptedReply{503, "{}", 0, false, ""}, 0);
    clearLog();
    EXPECT_EQ(update::RunApiUpdate(*connection, state, false, "/storage", &sink, cancel, writer),
              update::kApiTokenExpired);
    EXPECT_TRUE(logged("VREX API Update Operation: device token expired before the update was fetched"));
    EXPECT_EQ(writes, 0);
    // The busy message for the fetch was shown even though the fetch ended early.
    EXPECT_EQ(sink.of(update::ProgressEvent::BeginBusy).back().text, "Please wait while fetching update...");

    // Nothing secret in the log of the whole channel.
    for (const auto& line : log())
        for (const auto& r : api().requests()) {
            // The header's first seven characters are skipped, and the rest must appear in no log
            // line.
            const std::string auth = r.header("Authorization");
            if (!auth.empty()) {
                EXPECT_EQ(line.find(auth.substr(7)), std::string::npos) << line;
            }
        }
}

TEST_F(ApiChannelSim, AsAChannelItAnswersOnlineChecksAndUpdatesOnlyAfterItsOwnCheck) {
    connect();
    // Stored settings kept in memory, so the offline and URL keys can change between steps.
    kxtest::MemoryUpdateSettings stored;
    std::atomic<bool> cancel{false};
    // The static base uses a .invalid host, so it cannot be reached.
    update::FirmwareCheckContext checkContext{*connection, stored, cancel, "https://static.invalid/support/kestrix/",
                                              false, nullptr};
    int writes = 0;
    // The channel's writer only counts its calls, returning 1 on the first.
    update::ApiFirmwareChannel channel([&](update::FirmwareUpdateContext&, update::ApiUpdateFiles&) {
        return ++writes;
    });

    // Offline: no server is asked, and the update does not use this channel.
    stored.values["/Globals/Offline"] = "1";
    // record is filled by check and then given to the update context.
    update::FirmwareCheckRecord record;
    // Offline, the channel answers NextChannel and not one request is made.
    EXPECT_EQ(channel.check(checkContext, record), update::CheckAnswer::NextChannel);
    EXPECT_TRUE(api().requests().empty());
    update::FirmwareUpdateContext updateContext{*connection, stored, &sink, cancel, checkContext.staticBaseUrl,
                                                "/storage", false, false, record, {}};
    // Without an answered check of its own, the update reports kChannelNotUsed.
    EXPECT_EQ(channel.update(updateContext), update::kChannelNotUsed);
    EXPECT_TRUE(api().requests().empty());

    // Online, through the alternate base; the page's force box reaches the query; the
    // revision recorded for this device and version makes a verification unnecessary.
    stored.values["/Globals/Offline"] = "0";
    stored.values["/Updates/UseAlternateUpdateURL"] = "1";
    stored.values["/Updates/AlternateUpdateURL"] = api().baseUrl() + "/";
    // Revision 3 recorded for this device and running version matches the offered 3, so the result
    // is 0 rather than 2.
    stored.values[update::RevisionKey(FormatDeviceIdString(connection->settings()), "1.5.0.0-12000")] = "3";
    // An unreachable default host, so only the alternate base can answer.
    product::SetOverride("WebApiHost", "127.0.0.1:1");  // the default base must not be needed
    checkContext.forceUpdate = true;
    api().setUpdateCheckReply(200, R"({"update_available":false,"version":"","revision":3})");
    EXPECT_EQ(channel.check(checkContext, record), update::CheckAnswer::Answered);
    EXPECT_EQ(record.result, 0);
    EXPECT_TRUE(record.apiCheckSucceeded);
    EXPECT_EQ(record.found.text, "1.5.0.0-12000");
    EXPECT_EQ(record.offeredRevision, 3);
    // The notes lie in the firmware's folder of the static links, below the model's.
    EXPECT_EQ(record.releaseNotesBase, checkContext.staticBaseUrl + connection->partNumber() + "/");
    EXPECT_TRUE(body("api/v1/firmware/update_check")["force_update"].asBool());
    // The web session uses the alternate base, trailing slash included.
    EXPECT_EQ(webapi::session_copy().base_url, api().baseUrl() + "/");

    api().setUpdateFetchReply(200, R"({"firmware_files":[],"updater_files":[]})");
    // With empty file lists the writer still runs once, and the update returns 2.
    EXPECT_EQ(channel.update(updateContext), 2);
    EXPECT_EQ(writes, 1);
}

TEST_F(ApiChannelSim, AWriteThatFailsHandsOverToTheStaticLinksUnlessTheUserCancelledIt) {
    connect();
    int result = -1;
    FirmwareVersion found;
    api().setUpdateCheckReply(200, R"({"update_available":true,"version":"1.6.0.0"})");
    ASSERT_EQ(check(result, found), update::ApiCheckOutcome::Answered);
    api().setUpdateFetchReply(200, R"({"firmware_files":[],"updater_files":[]})");
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "failed");
        std::atomic<bool> cancel{false};
        // Sets cancel the way a user cancelling during the write would, then fails the write.
        auto writer = [&](update::ApiUpdateFiles&) {
            cancel = cancelled;
            return -1;
        };
        // -1 lets the next channel run; after a cancel the run ends, to be started again.
        EXPECT_EQ(update::RunApiUpdate(*connection, state, false, "/storage", &sink, cancel, writer),
                  cancelled ? oneclick::kUpdateCancelled : update::kChannelNotUsed);
    }
}

}  // namespace ApiChannel_simtest
