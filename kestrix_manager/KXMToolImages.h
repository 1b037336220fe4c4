#pragma once
// The shell's built-in tool images: 24 by 24 XPM sources on a magenta background,
// for KXMXPMBitmap with the mask colour "#FF00FF".

const char* const* ConnectToolImage();      // tool 6000 while no device is connected
const char* const* EjectToolImage();        // tool 6000 while a device is connected
const char* const* DeviceInfoToolImage();   // tool 6001 and the device information dialog
const char* const* OptionsToolImage();      // the Options page's tool
const char* const* UpdatesToolImage();           // the Updates page's tool
const char* const* UpdatesAttentionToolImage();  // the same while firmware work waits
