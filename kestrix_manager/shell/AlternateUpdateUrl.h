#pragma once
// The alternate update location: its settings and the start-up warning about it.
#include <string>

namespace kxm {

inline constexpr const char* kUseAlternateUpdateUrlKey = "/Updates/UseAlternateUpdateURL";
inline constexpr const char* kAlternateUpdateUrlKey = "/Updates/AlternateUpdateURL";
inline constexpr const char* kAlternateUpdateUrlNoPromptKey = "/Updates/AlternateUpdateURLNoPrompt";

// The start-up checks warn while the location is in use, unless told not to.
bool ShouldWarnAboutAlternateUrl(bool useAlternate, bool noPrompt);

// The warning's text, with the location as stored.
std::string AlternateUrlWarningText(const std::string& url);

// true for an http:// or https:// address (scheme in any case) with a host part.
bool IsWebUrl(const std::string& url);

} // namespace kxm
