#pragma once
// Showing the user's files through the desktop. Each returns at once; the desktop
// tools run on threads the program keeps, and when they fail the user is told so in an
// error box on the GUI thread.
#include <string>

// Shows folder + "/" + name selected in the desktop's file manager (its folder
// opened, when the file manager cannot select).
void ShowFileInExplorer(const char* folder, const char* name);

// Opens log.txt of the storage folder ("/Globals/AppStoragePath") in the desktop's
// default application.
void ShowUpdateLog();

// Opens a web address in the desktop's browser; nothing is told when none opens it.
void OpenInDesktopBrowser(const std::string& url);

// Ends the waits for the desktop tools started so far (they run on by themselves) and
// joins their threads; nothing is told of them any more. The main window calls it as it
// goes, so no thread of them outlives it.
void EndShellJobs();
