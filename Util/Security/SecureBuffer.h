#pragma once
// A growable byte buffer for data that must not linger readable in memory
// (downloaded images, diagnostic archives). Every block is zeroed before it is
// released, and while protected the whole block is enciphered in place for this
// process only; reading or changing the bytes is then refused.
#include "platform/ProtectedMemory.h"

#include <cstddef>

namespace Util {
namespace Security {

// Overwrites `length` bytes at `block` with zeros in a way the compiler cannot drop.
// Does nothing for a null block or a zero length.
void Wipe(void* block, std::size_t length) noexcept;

class SecureBuffer {
public:
    SecureBuffer() noexcept = default;
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    ~SecureBuffer();

    // The operations below that touch the bytes throw std::logic_error while the
    // buffer is protected, before changing anything.

    // Replaces the contents; the block and its capacity are kept.
    void Assign(const void* source, std::size_t length);
    // Adds bytes after the contents, growing the block (at least doubling) as needed.
    void Append(const void* source, std::size_t length);
    // Makes room for at least `count` bytes in one allocation; never shrinks.
    void Reserve(std::size_t count);
    // Wipes and releases the block, leaving an empty, unprotected buffer. Allowed
    // while protected.
    void Clear() noexcept;

    char* Data();
    const char* Data() const;
    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return capacity_; }
    bool IsProtected() const noexcept { return protected_; }

    // Enciphers the whole block. True when done, already protected, or empty;
    // false when the platform fails, and the buffer then stays readable.
    bool Protect() noexcept;
    // Deciphers the whole block. True when done, not protected, or empty; false
    // when the platform fails, and the buffer then stays protected.
    bool Unprotect() noexcept;

private:
    void RefuseWhenProtected() const;
    void Grow(std::size_t count, const void* source, std::size_t length);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // 0 or a multiple of 16
    bool protected_ = false;
    platform::ProtectedMemoryTag tag_;  // travels with the block
};

// Opens a buffer that may be protected for the length of one scope, and protects it
// again at the end when it was protected before. Test Ok() before touching the bytes.
class SecureBufferAccess {
public:
    explicit SecureBufferAccess(SecureBuffer& buffer) noexcept;
    ~SecureBufferAccess();
    SecureBufferAccess(const SecureBufferAccess&) = delete;
    SecureBufferAccess& operator=(const SecureBufferAccess&) = delete;

    bool Ok() const noexcept { return ok_; }

private:
    SecureBuffer& buffer_;
    bool wasProtected_;
    bool ok_;
};

} // namespace Security
} // namespace Util
