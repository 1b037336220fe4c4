// The backup's decisions without device or disk: the record's key, who qualifies, and
// what a check's findings lead to.
#include "kestrix_manager/backup/EcuBackupRules.h"

#include <gtest/gtest.h>

namespace EcuBackupRules_test {

using namespace ecubackup;

TEST(EcuBackupRules, RecordKeyMasksTheSerialByTypeAndEscapesThePartNumber) {
    EXPECT_EQ(3430008u, UserSerialNumber(305419896, 1));
    EXPECT_EQ(3430008u, UserSerialNumber(305419896, -1));
    EXPECT_EQ(22136u, UserSerialNumber(305419896, 2));
    EXPECT_EQ("/Manage/Backup-KX-ABC-US-22136", BackupSettingsKey("KX-ABC-US", 305419896, 2));
    EXPECT_EQ("/Manage/Backup-KX-0", BackupSettingsKey("KX", 0x1000000, 1));
    // A device text cannot move the record to another group.
    EXPECT_EQ("/Manage/Backup-a%2F..%2Fb-7", BackupSettingsKey("a/../b", 7, 1));
}

TEST(EcuBackupRules, OnlyAConnectedInstalledDeviceOnAnIncludedPlatformQualifies) {
    const std::vector<std::string> excluded = {"ZZA", "ZZB"};
    EXPECT_TRUE(DeviceQualifies("ABC", 1, true, excluded));
    EXPECT_FALSE(DeviceQualifies("ZZB", 1, true, excluded));
    EXPECT_FALSE(DeviceQualifies("ABC", 0, true, excluded));
    EXPECT_FALSE(DeviceQualifies("ABC", -1, true, excluded));
    EXPECT_FALSE(DeviceQualifies("ABC", 1, false, excluded));
    EXPECT_TRUE(DeviceQualifies("ZZA", 1, true));  // no platform is excluded by default
}

TEST(EcuBackupRules, CheckOutcomes) {
    const auto U = Checksum::Unreadable, E = Checksum::Empty, P = Checksum::Present;
    struct Case {
        Checksum device;
        bool noAnswer;
        Checksum local;
        bool same;
        bool backupFile;
        Event expected;
    } cases[] = {
        {P, false, P, true, true, Event::Finished},      // unchanged
        {E, false, E, true, true, Event::Finished},      // two empty texts are equal
        {P, false, P, false, true, Event::Differs},
        {P, false, E, false, true, Event::Differs},      // never offer to push over a present backup
        {P, false, E, false, false, Event::Differs},
        {U, false, P, false, true, Event::MissingOnKX},
        {E, false, P, false, true, Event::MissingOnKX},
        {U, false, P, false, false, Event::Finished},    // nothing to restore from
        {U, true, P, false, true, Event::Finished},      // a lost link proves nothing
        {U, true, U, false, false, Event::Finished},
        {U, false, U, false, false, Event::NotFound},
        {P, false, U, false, true, Event::Transfer},     // no saved checksum: take it again
        {E, false, U, false, false, Event::Transfer},
        {U, false, E, false, true, Event::Finished},
        {P, false, P, true, false, Event::Transfer},     // the PC's backup file is gone
    };
    for (const auto& c : cases) {
        CheckFacts f;
        f.device = c.device;
        f.noAnswer = c.noAnswer;
        f.local = c.local;
        f.sameBytes = c.same;
        f.localBackupExists = c.backupFile;
        EXPECT_EQ(EventName(c.expected), std::string(EventName(DecideCheck(f))))
            << int(c.device) << " no answer " << c.noAnswer << " local " << int(c.local) << " same " << c.same
            << " file " << c.backupFile;
    }
}

}  // namespace EcuBackupRules_test
