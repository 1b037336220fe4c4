#pragma once
// Same-process memory protection: enciphers a block in place so that its bytes are
// useless outside this process, and deciphers it again. Linux stand-in for the
// CryptProtectMemory/CryptUnprotectMemory pair (same-process scope).
//
// AES-128 in counter mode, in place. The key is random, made once per process on first
// use, kept in a locked page that is left out of core dumps, and wiped at exit. It is
// never logged or written.
#include <cstddef>

namespace platform {

// Lengths handed to ProtectMemory/UnprotectMemory must be a positive multiple of this.
constexpr std::size_t kProtectedMemoryBlockSize = 16;

// What a protected block needs beside it to be deciphered: the starting counter of
// its keystream. Not secret, but fresh for every protection, so no keystream is
// ever used twice.
struct ProtectedMemoryTag {
    unsigned char iv[16] = {};
};

// Enciphers `length` bytes at `block` in place and fills `tag`. Returns false, with
// block and tag untouched, when the length is not a positive multiple of 16 or the
// key or randomness is not available.
bool ProtectMemory(void* block, std::size_t length, ProtectedMemoryTag& tag) noexcept;

// Deciphers `length` bytes at `block` in place that ProtectMemory enciphered with
// `tag`. Returns false, with the block untouched, on failure.
bool UnprotectMemory(void* block, std::size_t length, const ProtectedMemoryTag& tag) noexcept;

#ifdef KX_TEST_BUILD
namespace test {

enum class ProtectedMemoryCall { Protect, Unprotect };

// Makes the next `count` calls of one kind fail as the platform would, without
// touching the block; lets tests reach the failure paths of the callers.
void FailNextProtectedMemoryCalls(ProtectedMemoryCall which, int count = 1);
// Drops every pending forced failure.
void ResetProtectedMemoryFailures();
// Makes every call use the library's cipher even where the processor runs the faster
// kernel of our own (both make the same bytes), so tests reach both.
void UseLibraryCipherOnly(bool on);

} // namespace test
#endif

} // namespace platform
