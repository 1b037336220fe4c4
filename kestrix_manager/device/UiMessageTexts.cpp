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
