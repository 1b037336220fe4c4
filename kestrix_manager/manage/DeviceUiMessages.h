#pragma once
// The texts of the device's UI messages (the questions and states of the ECU data
// tasks), stored in the process-wide table by the Manage page as it is built.

// Stores the nine keys with their texts, replacing texts already there.
void StoreDeviceUiMessages();
