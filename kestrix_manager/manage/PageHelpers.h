#pragma once
// Small text helpers of the Manage page that its handlers and workers share. No state.
#include <string>

// The value in decimal ("-5", "2147483647").
std::string IntToString(int value);

// The text from its last '.' to its end, the '.' included, letter case unchanged. The
// search runs over the whole text, folders included. "" when the text holds no '.'.
std::string GetFileExtension(std::string text);

// The extension of a file name lower-cased one ASCII letter at a time; "" for a name
// without '.'.
std::string LowerCaseExtension(const std::string& fileName);
