/*
 * Answers the import task's messages. Every info line, the success text included, is shown to the
 * user, and the window's answer goes back to the device. Busy lines become progress text.
 */
#include "kestrix_manager/device/KXMTaskImportData.h"

#include "kestrix_manager/device/UiMessageTexts.h"

const char* const KXMTaskImportData::kCommand = "import_user";

KXMTaskImportData::KXMTaskImportData(KXConnection* c, KXTaskWindow* w) : KXRunTask(c), window(w) {}

std::string KXMTaskImportData::onInfo(const std::string& text) {
    if (text == "UI_INFO_IMPORT_USER_SUCCESS")
        done = true;
    const int answer = window ? window->showEcuDataMessage(text) : KX_ID_CANCEL;
    return answer == KX_ID_OK ? kTaskAnswerOk : kTaskAnswerCancel;
}

bool KXMTaskImportData::onBusy(const std::string& text) {
    if (window)
        window->postProgress(TranslateUiMessage(text), -1);
    return true;
}
