#pragma once
// The agreements gate: before the program contacts a server or the device, the
// user must have accepted the agreements document installed with the program.
#include <string>

class wxWindow;

// true when the user has accepted the installed document, now or before; false
// when the user declined (the caller then ends the program). Shows the document
// with Accept and Exit only when its digest differs from the one accepted last.
bool CheckAgreementsAccepted(wxWindow* parent);

// Whether CheckAgreementsAccepted has passed in this run of the program.
bool AgreementsAcceptedThisRun();

// Digest of the installed document; empty when it is missing or empty.
std::string GetAgreementMD5();
// Digest of the document accepted last; empty when none was.
std::string ReadStoredAgreementMD5();

// Shows the document again, without a choice (the Options page's "License Agreement").
void ShowAgreements(wxWindow* parent);
