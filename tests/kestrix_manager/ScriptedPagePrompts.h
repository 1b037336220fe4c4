#pragma once
// The Manage page's prompts answered by the test: message boxes take the queued answers,
// the choosers the queued paths; every question is kept for the test to read. Installed
// for the fixture's lifetime. A question with no answer queued fails the test and is
// cancelled.
#include "kestrix_manager/KXMPagePrompts.h"
#include "tests/support/gui/GuiTest.h"

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kxtest {

struct PageQuestion {
    std::string kind;  // "message", "files", "folder", "pending-ops"
    std::string message;
    std::string caption;
    long style = 0;
};

class ScriptedPagePrompts : public KXMPagePrompts {
public:
    std::deque<int> answers;
    std::deque<std::vector<std::string>> files;  // empty: cancelled
    std::deque<std::string> folders;             // empty: cancelled
    std::deque<PendingOpsAnswer> pendingOps;
    std::vector<PageQuestion> asked;
    // Called as each message box is asked, while it would be on the screen.
    std::function<void(const PageQuestion&)> onMessage;
    // Called as the pending-operations question is asked.
    std::function<void()> onPendingOps;

    PendingOpsAnswer PendingOperations(wxWindow*, const webapi::UpdateCheckResult&, bool firmwareOnly) override {
        asked.push_back({"pending-ops", firmwareOnly ? "firmware only" : "all", {}, 0});
        if (onPendingOps)
            onPendingOps();
        if (pendingOps.empty()) {
            ADD_FAILURE() << "unanswered pending-operations question";
            return {};
        }
        const PendingOpsAnswer answer = pendingOps.front();
        pendingOps.pop_front();
        return answer;
    }

    int Message(wxWindow*, const wxString& message, const wxString& caption, long style) override {
        asked.push_back({"message", message.utf8_string(), caption.utf8_string(), style});
        if (onMessage)
            onMessage(asked.back());
        if (answers.empty()) {
            ADD_FAILURE() << "unanswered message box \"" << caption << "\": " << message;
            return wxID_CANCEL;
        }
        const int id = answers.front();
        answers.pop_front();
        return id;
    }
    bool ChooseFiles(wxWindow*, const wxString& message, const wxString&, const wxString&, bool,
                     wxArrayString& paths) override {
        asked.push_back({"files", message.utf8_string(), {}, 0});
        if (files.empty()) {
            ADD_FAILURE() << "unanswered file chooser: " << message;
            return false;
        }
        const auto chosen = files.front();
        files.pop_front();
        paths.clear();
        for (const auto& p : chosen)
            paths.Add(wxString::FromUTF8(p));
        return !chosen.empty();
    }
    bool ChooseFolder(wxWindow*, const wxString& message, const wxString&, wxString& chosen) override {
        asked.push_back({"folder", message.utf8_string(), {}, 0});
        if (folders.empty()) {
            ADD_FAILURE() << "unanswered folder chooser: " << message;
            return false;
        }
        chosen = wxString::FromUTF8(folders.front());
        folders.pop_front();
        return !chosen.empty();
    }
};

// The page's prompts scripted, except one box shown for real: a screenshot is taken
// while it is on the screen, then it ends with its scripted answer.
class ShootingPrompts : public ScriptedPagePrompts {
public:
    std::string shootCaption;
    std::string shotName;
    std::vector<std::string> shots;
    // Runs while the box is still up, after its screenshot.
    std::function<void()> onShot;

    int Message(wxWindow* parent, const wxString& message, const wxString& caption, long style) override {
        if (shootCaption.empty() || caption.utf8_string() != shootCaption)
            return ScriptedPagePrompts::Message(parent, message, caption, style);
        shootCaption.clear();
        const int id = ScriptedPagePrompts::Message(parent, message, caption, style);
        GuiTest::AnswerModalShown(id, [this](wxDialog*) {
            GuiTest::Pump(std::chrono::milliseconds(200));
            shots.push_back(GuiTest::SaveScreenshot(shotName));
            if (onShot)
                onShot();
        });
        return KXMPagePrompts::Message(parent, message, caption, style);
    }
};

// Installs a script for as long as it lives; the toolkit's dialogs come back after.
class PagePromptScript {
public:
    PagePromptScript() : PagePromptScript(std::make_unique<ScriptedPagePrompts>()) {}
    // A script of the test's own kind (one that does more at some questions).
    explicit PagePromptScript(std::unique_ptr<ScriptedPagePrompts> owned) {
        script_ = owned.get();
        previous_ = SetPagePrompts(std::move(owned));
    }
    ~PagePromptScript() {
        if (!script_->answers.empty() || !script_->files.empty() || !script_->folders.empty() ||
            !script_->pendingOps.empty())
            ADD_FAILURE() << "page prompt answers were not used";
        SetPagePrompts(std::move(previous_));
    }
    ScriptedPagePrompts* operator->() { return script_; }

private:
    ScriptedPagePrompts* script_;
    std::unique_ptr<KXMPagePrompts> previous_;
};

} // namespace kxtest
