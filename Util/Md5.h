#pragma once
// MD5 digests (RFC 1321) as text: 32 lowercase hexadecimal digits, two per digest
// byte in order. Digests are compared as these texts, never as raw bytes.
#include <cstddef>
#include <string>

// Empties out; false for a null data pointer, else writes the digest of the length
// bytes (the empty input included) and returns true.
bool Md5Hex(const char* data, std::size_t length, std::string& out);

// The digest of the whole file at path. False, with out left exactly as passed, when
// the file cannot be opened, is empty, cannot be measured or reads short.
bool FileMd5Hex(const char* path, std::string& out);
