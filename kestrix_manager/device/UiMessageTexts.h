#pragma once
// The device UI-message text table: the device's message keys and the texts shown for
// them. Created empty; the Manage page fills it once on the GUI thread while it is
// built, before any device task runs; afterwards it is only read (from any thread).
#include "Util/DataHash.h"

#include <string>

util::DataHash<std::string, std::string>& UiMessageTexts();

// The table's text for `text` when it is a key, else `text` itself.
std::string TranslateUiMessage(const std::string& text);

// The table's text for `key` (the whole key, exactly), or "An Unexpected Error Has
// Occurred." when it is not a key.
std::string GetUiMessageText(const std::string& key);
