/*
 * Stores English texts for the device's ECU data messages in the process-wide UI message table,
 * keyed by message name.
 */
#include "kestrix_manager/manage/DeviceUiMessages.h"

#include "kestrix_manager/device/UiMessageTexts.h"

#include <string>
#include <utility>

void StoreDeviceUiMessages() {
    // The array holds pointers to string literals, which last for the whole program, so each
    // pointer passed to Set stays valid.
    static const std::pair<const char*, const char*> texts[] = {
        {"UI_INFO_ERR_BAD_STATE", "The Kestrix needs to be installed on a vehicle."},
        {"UI_INFO_ERR_NO_USER_ROM",
         "No stock ECU data to expose. Saving stock ECU data may have been skipped during installation of your "
         "Kestrix to your vehicle. If you want to back up the stock ECU Data, please uninstall, then install the "
         "Kestrix on your vehicle and do not skip saving the stock ECU Data."},
        {"UI_WAIT_SAVING_ROM", "Saving factory ECU data (this will take a few seconds)..."},
        {"UI_INFO_EXPOSE_USER_FAILED", "Failed to export factory ECU data from Kestrix."},
        {"UI_INFO_EXPOSE_USER_SUCCESS", "Successfully exported factory ECU data from Kestrix."},
        {"UI_INFO_IMPORT_USER_MISSING_DATA", "Unable to import ECU data because ECU import file is missing."},
        {"UI_INFO_USER_ROM_EXISTS",
         "Stock ECU data backup from your vehicle already exists on the Kestrix. Do you want to replace it?"},
        {"UI_INFO_IMPORT_USER_FAILED", "Failed to import factory ECU data to Kestrix."},
        {"UI_INFO_IMPORT_USER_SUCCESS", "Successfully imported factory ECU data to Kestrix."},
    };
    // Keys are set in array order; a second call stores the same texts again over the first ones.
    for (const auto& [key, text] : texts)
        UiMessageTexts().Set(key, text);
}
