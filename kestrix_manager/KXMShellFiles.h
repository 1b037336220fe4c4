#pragma once
// Showing the user's files through the desktop. Both return at once; the desktop
// tools run on a thread of their own, and when they fail the user is told so in an
// error box on the GUI thread.

// Shows folder + "/" + name selected in the desktop's file manager (its folder
// opened, when the file manager cannot select).
void ShowFileInExplorer(const char* folder, const char* name);

// Opens log.txt of the storage folder ("/Globals/AppStoragePath") in the desktop's
// default application.
void ShowUpdateLog();
