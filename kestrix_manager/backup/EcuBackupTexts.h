/*
 * Fixed user-facing strings of the ECU data backup flow, used by EcuDataBackup as progress texts,
 * captions and message-box bodies.
 */
#pragma once
// The texts the ECU data backup shows, and the device messages it teaches the device
// UI-message table.
namespace ecubackup::text {

inline constexpr const char* kChecking = "Checking ECU Data backup...";
inline constexpr const char* kTransferringFrom = "Transferring ECU Data backup from Kestrix...";
inline constexpr const char* kTransferringTo = "Transferring ECU Data backup to Kestrix...";
// Shown in the progress window rather than a message box, after a transfer or a restore succeeds.
inline constexpr const char* kSuccess = "Successfully backed up ECU Data.";

inline constexpr const char* kFailureCaption = "ECU Data Backup Failure";
inline constexpr const char* kCaption = "ECU Data Backup";
// The status bar's word after a failure box.
inline constexpr const char* kFailedStatus = "The ECU Data backup failed.";
// Shown under the failure caption when FolderError arrives while checking.
inline constexpr const char* kFolderError = "Failed to create ECU Data backup folder!";
// The flow appends a space and the reason when one is given.
inline constexpr const char* kTransferFailed = "Failed to transfer ECU Data backup files!";
// Followed by the reason.
inline constexpr const char* kCheckFailed = "Could not check the ECU Data backup: ";
// Asked as a Yes/No question. Yes lets a transfer replace the local backup; No ends the flow.
inline constexpr const char* kDiffers =
    "Your Kestrix now contains a different ECU Data backup than the local backup on your computer.\n"
    "This is possibly due to uninstalling and reinstalling on a different vehicle, or the ROM on your ECU may "
    "have been upgraded by a dealership.\n\n"
    "Would you like to replace the local backup with the new ECU Data from the Kestrix?";
// Yes starts a restore to the device; No ends the flow.
inline constexpr const char* kMissingOnKX =
    "Your Kestrix no longer contains the ECU Data backup from your vehicle.\n\n"
    "If not restored, the Kestrix will restore a \"stock\" ROM when/if you uninstall it from your vehicle.\n\n"
    "Restore ECU Data backup to Kestrix?";
// Shown under the plain caption, not the failure caption. The reason follows after a blank line
// when one is given.
inline constexpr const char* kRestoreFailed =
    "The ECU Data restore process failed. The Kestrix will use a stock ROM when/if uninstalled from your "
    "vehicle. If you have any questions, please contact technical support.";
// Shown when the transfer step posts Declined.
inline constexpr const char* kNotTaken =
    "No ECU Data backup was taken: the backup already on the Kestrix was not replaced. You will be asked again "
    "the next time the Kestrix connects.";
// Shown when the check posts NotFound: neither side had a readable checksum file.
inline constexpr const char* kNotFound =
    "We Found no ECU Data backup on either the KX or locally on your computer. The Kestrix will use a stock "
    "ROM when/if uninstalled from your vehicle. If you have any questions, please contact technical support.";

} // namespace ecubackup::text
