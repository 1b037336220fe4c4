/*
 * Puts every settings access behind one function-local mutex and the toolkit's global
 * configuration, which InstallConfig swaps in under that same lock. Each accessor first checks the
 * key with Usable, outside the lock. It then takes the lock and fetches the installed
 * configuration without creating one, falling back to the default, or false, when none is
 * installed. Integer and boolean reads share ReadInt, which parses the stored text itself; strings
 * are read raw and expanded only in ReadConfigString.
 */
#include "kestrix_manager/KXMConfig.h"

#include "kestrix_manager/shell/ConfigText.h"

#include <wx/config.h>
#include <wx/log.h>

#include <mutex>
#include <vector>

namespace {

// A function-local static, so the lock exists before any caller reaches it, whatever the order of
// static initialisation.
std::mutex& ConfigMutex() {
    static std::mutex mutex;
    return mutex;
}

// The installed configuration, or null; caller holds the lock. Never creates one on
// demand: a default file in the home folder is not ours to make.
wxConfigBase* Current() { return wxConfigBase::Get(false); }

// Keys are ASCII paths of our own; one with "." or ".." components or control bytes
// would name another entry than it shows, so it is refused.
bool Usable(const char* key) {
    // A null key is refused like an unsafe one, and the refusal is logged before any lock is
    // taken.
    if (!key || !kxm::IsSafeConfigKey(key)) {
        // Shown escaped: a refused key may hold line breaks from outside texts.
        wxLogMessage("settings key refused: %s",
                     key ? wxString::FromUTF8(kxm::ConfigKeyComponent(key)) : wxString("(none)"));
        return false;
    }
    return true;
}

std::optional<int> ReadInt(const char* key) {
    if (!Usable(key))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    wxString text;
    // Read as text so that the parsing is ParseConfigInt's; a missing entry or no installed
    // configuration gives nullopt, and so the caller's default.
    if (!config || !config->Read(wxString(key), &text))
        return std::nullopt;
    return kxm::ParseConfigInt(std::string(text.utf8_str()));
}

} // namespace

int ReadConfigInt(const char* key, int defaultValue) {
    return ReadInt(key).value_or(defaultValue);
}

bool ReadConfigBool(const char* key, bool defaultValue) {
    // Any stored non-zero integer reads as true: a stored "2" gives true, and a missing entry with
    // default true becomes 1, then true.
    return ReadInt(key).value_or(defaultValue ? 1 : 0) != 0;
}

wxString ReadConfigRawString(const char* key, wxString defaultValue) {
    wxString text = defaultValue;
    if (Usable(key)) {
        std::lock_guard<std::mutex> lock(ConfigMutex());
        if (wxConfigBase* config = Current()) {
            wxString stored;
            if (config->Read(wxString(key), &stored))
                text = stored;
        }
    }
    return text;
}

wxString ReadConfigString(const char* key, wxString defaultValue) {
    // The default passes through the expansion too, so a default of "$HOME/x" comes back expanded
    // even when nothing is stored.
    const wxString text = ReadConfigRawString(key, std::move(defaultValue));
    return wxString::FromUTF8(kxm::ExpandEnvRefs(std::string(text.utf8_str())));
}

bool WriteConfigString(const char* key, wxString value) {
    if (!Usable(key))
        return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    return config && config->Write(wxString(key), value);
}

bool WriteConfigInt(const char* key, int value) {
    if (!Usable(key))
        return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    return config && config->Write(wxString(key), static_cast<long>(value));
}

bool WriteConfigBool(const char* key, bool value) {
    return WriteConfigInt(key, value ? 1 : 0);
}

bool ConfigHasEntry(const char* key) {
    if (!Usable(key))
        return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    return config && config->HasEntry(wxString(key));
}

bool ConfigHasGroup(const char* key) {
    if (!Usable(key))
        return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    return config && config->HasGroup(wxString(key));
}

bool ConfigDeleteEntry(const char* key) {
    if (!Usable(key))
        return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    // false: a group emptied by this deletion is left in place rather than removed with its last
    // entry.
    return config && config->DeleteEntry(wxString(key), false);
}

bool ConfigDeleteGroup(const char* key) {
    if (!Usable(key))
        return false;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    return config && config->DeleteGroup(wxString(key));
}

std::vector<wxString> ConfigEntryNames(const char* group) {
    std::vector<wxString> names;
    if (!Usable(group))
        return names;
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    if (!config || !config->HasGroup(wxString(group)))
        return names;
    // The configuration's current path is state shared by every accessor; it is saved and restored
    // inside the lock, so no other caller sees `group` as the working path.
    const wxString old = config->GetPath();
    config->SetPath(wxString(group));
    wxString name;
    long index = 0;
    for (bool more = config->GetFirstEntry(name, index); more; more = config->GetNextEntry(name, index))
        names.push_back(name);
    config->SetPath(old);
    return names;
}

bool ConfigFlush() {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    wxConfigBase* config = Current();
    return config && config->Flush();
}

std::unique_ptr<wxConfigBase> InstallConfig(std::unique_ptr<wxConfigBase> config) {
    std::lock_guard<std::mutex> lock(ConfigMutex());
    // Repeated on every install, so the toolkit never makes a default configuration on demand once
    // the accessors use it.
    wxConfigBase::DontCreateOnDemand();
    if (config)
        config->SetExpandEnvVars(false);
    // Set returns the previous global configuration; wrapping it hands its ownership back to the
    // caller.
    return std::unique_ptr<wxConfigBase>(wxConfigBase::Set(config.release()));
}
