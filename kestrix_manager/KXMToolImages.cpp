/*
 * Returns the XPM source arrays compiled in from the images folder, one function per tool picture.
 * Each call returns a pointer to the same static array, so callers own nothing and free nothing.
 */
#include "kestrix_manager/KXMToolImages.h"

#include "kestrix_manager/images/connect.xpm"
#include "kestrix_manager/images/device_info.xpm"
#include "kestrix_manager/images/eject.xpm"
#include "kestrix_manager/images/options.xpm"

const char* const* ConnectToolImage() { return connect_xpm; }
const char* const* EjectToolImage() { return eject_xpm; }
const char* const* DeviceInfoToolImage() { return device_info_xpm; }
const char* const* OptionsToolImage() { return options_xpm; }

#include "kestrix_manager/images/updates.xpm"
#include "kestrix_manager/images/updates_attention.xpm"

const char* const* UpdatesToolImage() { return updates_xpm; }
const char* const* UpdatesAttentionToolImage() { return updates_attention_xpm; }
