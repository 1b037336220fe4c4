/*
 * Keeps sensitive bytes in one heap block that is zeroed before each release and can be enciphered
 * in place through the platform protected-memory calls. The whole capacity, not only the used
 * size, is wiped, enciphered and deciphered, so capacity is kept a multiple of the platform block
 * size. While protected_ is set, every call that reads or changes bytes throws, so callers
 * Unprotect or open a SecureBufferAccess first and Protect afterwards.
 */
#include "Util/Security/SecureBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace Util {
namespace Security {
namespace {

constexpr std::size_t kBlock = platform::kProtectedMemoryBlockSize;
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

std::size_t RoundUp(std::size_t n) {
    // With a block size of 16, 20 rounds to 32 and 32 stays 32; this check comes first so that n +
    // kBlock - 1 cannot wrap to a small number.
    if (n > kMaxSize - (kBlock - 1))
        throw std::length_error("SecureBuffer size too large");
    return (n + kBlock - 1) / kBlock * kBlock;
}

} // namespace

void Wipe(void* block, std::size_t length) noexcept {
    if (!block || length == 0)
        return;
    explicit_bzero(block, length);
}

// The tag goes with the block, since the platform calls take both; the source ends empty and
// unprotected, so its destructor frees nothing.
SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      protected_(std::exchange(other.protected_, false)),
      tag_(std::exchange(other.tag_, platform::ProtectedMemoryTag{})) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    // Without this check, a self-move would have Clear free the block it is about to keep.
    if (this != &other) {
        Clear();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        protected_ = std::exchange(other.protected_, false);
        tag_ = std::exchange(other.tag_, platform::ProtectedMemoryTag{});
    }
    return *this;
}

SecureBuffer::~SecureBuffer() { Clear(); }

void SecureBuffer::RefuseWhenProtected() const {
    if (protected_)
        throw std::logic_error("SecureBuffer is protected; unprotect it before use");
}

void SecureBuffer::Assign(const void* source, std::size_t length) {
    RefuseWhenProtected();
    Wipe(data_, size_);
    size_ = 0;
    Append(source, length);
}

void SecureBuffer::Append(const void* source, std::size_t length) {
    RefuseWhenProtected();
    if (length == 0)
        return;
    if (length > kMaxSize - size_)
        throw std::length_error("SecureBuffer size too large");
    const std::size_t needed = size_ + length;
    if (needed > capacity_) {
        // Capacity 32 holding 30, appending 10: needed 40, doubled 64, so 64 is asked for. An
        // empty buffer doubles 0 and takes needed; past half the maximum, doubling would overflow,
        // so needed is used.
        const std::size_t doubled = capacity_ > kMaxSize / 2 ? needed : capacity_ * 2;
        Grow(doubled > needed ? doubled : needed, source, length);
    } else {
        std::memcpy(data_ + size_, source, length);
    }
    size_ = needed;
}

void SecureBuffer::Reserve(std::size_t count) {
    RefuseWhenProtected();
    if (count > capacity_)
        Grow(count, nullptr, 0);
}

// All members change only after the new block exists, so a failed allocation
// leaves the buffer as it was. The appended bytes are copied before the old block
// goes, so a source inside this buffer stays valid.
void SecureBuffer::Grow(std::size_t count, const void* source, std::size_t length) {
    const std::size_t capacity = RoundUp(count);
    // calloc hands out zeroed memory, often straight from fresh zero pages.
    char* block = static_cast<char*>(std::calloc(capacity, 1));
    if (!block)
        throw std::bad_alloc();
    if (size_ > 0)
        std::memcpy(block, data_, size_);
    if (length > 0)
        std::memcpy(block + size_, source, length);
    if (data_) {
        Wipe(data_, capacity_);
        std::free(data_);
    }
    data_ = block;
    capacity_ = capacity;
}

void SecureBuffer::Clear() noexcept {
    if (data_) {
        Wipe(data_, capacity_);
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    protected_ = false;
    tag_ = platform::ProtectedMemoryTag{};
}

char* SecureBuffer::Data() {
    RefuseWhenProtected();
    return data_;
}

const char* SecureBuffer::Data() const {
    RefuseWhenProtected();
    return data_;
}

bool SecureBuffer::Protect() noexcept {
    if (protected_)
        return true;
    // An empty buffer has no block to encipher, so only the flag changes.
    if (capacity_ == 0) {
        protected_ = true;
        return true;
    }
    // tag_ is passed along with the block and is needed again by Unprotect; on failure protected_
    // stays false.
    if (!platform::ProtectMemory(data_, capacity_, tag_))
        return false;
    protected_ = true;
    return true;
}

bool SecureBuffer::Unprotect() noexcept {
    if (!protected_)
        return true;
    if (capacity_ == 0) {
        protected_ = false;
        return true;
    }
    if (!platform::UnprotectMemory(data_, capacity_, tag_))
        return false;
    protected_ = false;
    tag_ = platform::ProtectedMemoryTag{};
    return true;
}

// Members are built in declaration order, so wasProtected_ is read before Unprotect clears the
// flag; for an unprotected buffer Unprotect returns true without work.
SecureBufferAccess::SecureBufferAccess(SecureBuffer& buffer) noexcept
    : buffer_(buffer), wasProtected_(buffer.IsProtected()), ok_(buffer.Unprotect()) {}

SecureBufferAccess::~SecureBufferAccess() {
    // Protects again only a buffer that was protected on entry, was opened, and was not protected
    // again inside the scope.
    if (wasProtected_ && ok_ && !buffer_.IsProtected())
        buffer_.Protect();
}

} // namespace Security
} // namespace Util
