#pragma once
// The questions and messages the page's logic puts to the user: modal message boxes in
// the program, a script in tests. Called on the GUI thread.
#include <string>

namespace manage {

class UserQuestions {
public:
    virtual ~UserQuestions() = default;
    // A Yes/No question; true only for Yes.
    virtual bool askYesNo(const std::string& caption, const std::string& text) = 0;
    virtual void showError(const std::string& caption, const std::string& text) = 0;
    virtual void showWarning(const std::string& caption, const std::string& text) = 0;
};

} // namespace manage
