/*
 * Answers the expose task's device messages. The success text marks the task done. The replace
 * question is answered Yes without asking when replaceOwnCopy is set, and every other question
 * goes to the window. Busy lines either carry the backup's file name, which is checked before it
 * is kept, or become progress text.
 */
#include "kestrix_manager/device/KXMTaskExposeData.h"

#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/device/DeviceFileName.h"
#include "kestrix_manager/device/UiMessageTexts.h"

#include <vector>

const char* const KXMTaskExposeData::kCommand = "expose_user";
const char* const KXMTaskExposeData::kBackupExistsMessage = "UI_INFO_USER_ROM_EXISTS";

KXMTaskExposeData::KXMTaskExposeData(KXConnection* c, KXTaskWindow* w) : KXRunTask(c), window(w) {}

std::string KXMTaskExposeData::onInfo(const std::string& text) {
    if (text == "UI_INFO_EXPOSE_USER_SUCCESS") {
        done = true;
        return kTaskAnswerOk;
    }
    // This check comes before the window is reached, so the user is never asked about a copy this
    // program left behind.
    if (text == kBackupExistsMessage && replaceOwnCopy)
        return kTaskAnswerOk;
    const int answer = window ? window->showEcuDataMessage(text) : KX_ID_CANCEL;
    // Any answer but OK to the replace question records the refusal, including the cancel that a
    // missing window gives.
    if (text == kBackupExistsMessage && answer != KX_ID_OK)
        declinedReplace = true;
    return answer == KX_ID_OK ? kTaskAnswerOk : kTaskAnswerCancel;
}

bool KXMTaskExposeData::onBusy(const std::string& text) {
    std::vector<std::string> pieces;
    StringUtil::MultiSplit(pieces, TranslateUiMessage(text), ":", true);
    if (pieces[0] == "UI_INFO_FILENAME") {
        const std::string name = pieces.size() > 1 ? pieces[1] : std::string();
        // The name is later joined to local folders: only a plain name is taken.
        if (IsSafeDeviceFileName(name)) {
            fileName = name;
        } else {
            fileName.clear();
            fileNameRefused = true;
        }
    } else if (window) {
        window->postProgress(pieces[0], -1);
    }
    return true;
}
