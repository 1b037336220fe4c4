/*
 * One table, created on its first call, and two lookups that differ only in what a missing key
 * yields: the text itself, or a fixed error sentence.
 */
#include "kestrix_manager/device/UiMessageTexts.h"

util::DataHash<std::string, std::string>& UiMessageTexts() {
    static util::DataHash<std::string, std::string> table;
    return table;
}

std::string TranslateUiMessage(const std::string& text) {
    auto& table = UiMessageTexts();
    const auto it = table.find(text);
    return it == table.end() ? text : it->second;
}

std::string GetUiMessageText(const std::string& key) {
    auto& table = UiMessageTexts();
    const auto it = table.find(key);
    return it == table.end() ? std::string("An Unexpected Error Has Occurred.") : it->second;
}
