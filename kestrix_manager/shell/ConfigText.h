#pragma once
// Text rules of the settings accessors that need no toolkit: integer parsing,
// environment references in values, and key paths that are safe to use.
#include <functional>
#include <optional>
#include <string>

namespace kxm {

// Parses a stored integer: optional leading blanks, an optional sign, decimal
// digits, optional trailing white space (" \f\n\r\t\v"). Anything else, and any
// value outside the range of int, gives nullopt.
std::optional<int> ParseConfigInt(const std::string& text);

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
std::optional<std::string> ProcessEnv(const std::string& name);

// Replaces the references %NAME%, $NAME, ${NAME} and $(NAME) (NAME made of ASCII
// letters, digits and "_") by the variable's value. A reference to a variable that
// is not set, or one that is not closed, stays as written. A backslash before "%"
// or "$" keeps that character literal (the backslash goes); other backslashes stay.
std::string ExpandEnvRefs(const std::string& text, const EnvLookup& lookup = ProcessEnv);

// Makes one key component out of an outside text (a device serial, a firmware
// text), so that it cannot reach another group: every byte outside
// [A-Za-z0-9_+-.] becomes %XX (so "/", "\\", "=", blanks and control bytes never
// appear), a leading "." becomes %2E (so "." and ".." never appear), and the empty
// text becomes "%". Texts made only of the plain characters stay as they are.
std::string ConfigKeyComponent(const std::string& text);

// True for an absolute key path ("/Group/Name") or a relative one without empty,
// "." or ".." components and without control bytes; such a key names exactly the
// entry its text shows.
bool IsSafeConfigKey(const std::string& key);

} // namespace kxm
