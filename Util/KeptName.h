#pragma once
// The names older copies are kept under, beside the file that holds their name now: a
// copy of "<name>" is kept as "<name>.<yyyymmdd-hhmmss>" (local time), followed by
// "-2", "-3", ... when that stamp is taken. The ECU data backups and the device dumps an
// update keeps both name their copies so.
#include <ctime>
#include <functional>
#include <string>

namespace util {

// "<name>.<yyyymmdd-hhmmss>" for `when`; with "-<n>" after it when `n` is 2 or more.
std::string KeptName(const std::string& name, std::time_t when, int n = 1);

// Whether `candidate` is a name KeptName gives `name` (any stamp, any number).
bool IsKeptNameOf(const std::string& name, const std::string& candidate);

// The first name KeptName gives `name` at `when` (n = 1, 2, ...) that `taken` does not
// claim; empty when the first 999 are all taken.
std::string FreeKeptName(const std::string& name, std::time_t when,
                         const std::function<bool(const std::string&)>& taken);

} // namespace util
