#pragma once
// The settings accessors. Every read names its default; every call takes one
// process-wide lock, so workers and the GUI thread may call them at the same time.
// They work on the configuration installed with InstallConfig; with none installed
// (before start-up or after shut-down) reads give the default and writes do nothing.
#include <wx/string.h>

#include <memory>
#include <vector>

class wxConfigBase;

int ReadConfigInt(const char* key, int defaultValue);
// Environment references in the text (%NAME%, $NAME, ${NAME}, $(NAME)) are expanded,
// in the stored text and in the default alike.
wxString ReadConfigString(const char* key, wxString defaultValue);
bool ReadConfigBool(const char* key, bool defaultValue);
// The stored text as it is, without expansion (keys and ids, where "%" or "$" are
// ordinary characters).
wxString ReadConfigRawString(const char* key, wxString defaultValue);

// true when the value was stored (in memory; the file is written at Flush).
bool WriteConfigInt(const char* key, int value);
bool WriteConfigString(const char* key, wxString value);
bool WriteConfigBool(const char* key, bool value);

// The few direct uses of the configuration, under the same lock.
bool ConfigHasEntry(const char* key);
bool ConfigHasGroup(const char* key);
bool ConfigDeleteEntry(const char* key);
bool ConfigDeleteGroup(const char* key);
bool ConfigFlush();
// The names of the entries directly in `group` ("/Manage").
std::vector<wxString> ConfigEntryNames(const char* group);

// Makes config the one the accessors use and the toolkit's global one (expansion of
// environment references is ours, so the toolkit's is switched off); the previous
// one is returned. Passing null uninstalls.
std::unique_ptr<wxConfigBase> InstallConfig(std::unique_ptr<wxConfigBase> config);
