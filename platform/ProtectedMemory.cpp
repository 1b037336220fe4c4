#include "platform/ProtectedMemory.h"

#include "platform/detail/AesCounterWide.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform {
namespace {

// AES-128: ample for bytes that only this process may read, and a third faster
// than AES-256 over large images.
constexpr std::size_t kKeyLength = 16;

std::atomic<unsigned char*> g_key{nullptr};
std::atomic<bool> g_keyWiped{false};
std::mutex g_keyMutex;

#ifdef KX_TEST_BUILD
std::atomic<int> g_failProtect{0};
std::atomic<int> g_failUnprotect{0};

bool ConsumeForcedFailure(std::atomic<int>& pending) {
    int n = pending.load();
    while (n > 0) {
        if (pending.compare_exchange_weak(n, n - 1))
            return true;
    }
    return false;
}
#endif

bool FillRandom(unsigned char* out, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Runs at exit: the key must not outlive the program in any memory image. The page
// stays mapped, so a late caller gets a failure rather than a fault.
void WipeKey() {
    g_keyWiped.store(true);
    unsigned char* key = g_key.load();
    if (key)
        explicit_bzero(key, kKeyLength);
}

const unsigned char* ProcessKey() {
    if (g_keyWiped.load())
        return nullptr;
    unsigned char* key = g_key.load(std::memory_order_acquire);
    if (key)
        return key;

    std::lock_guard<std::mutex> lock(g_keyMutex);
    key = g_key.load(std::memory_order_relaxed);
    if (key)
        return key;
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    void* mem = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return nullptr;
    // Both are best effort: a key that may be swapped or dumped is still better than none.
    (void)madvise(mem, pageSize, MADV_DONTDUMP);
    (void)mlock(mem, pageSize);
    key = static_cast<unsigned char*>(mem);
    if (!FillRandom(key, kKeyLength)) {
        explicit_bzero(key, kKeyLength);
        munmap(mem, pageSize);
        return nullptr;
    }
    g_key.store(key, std::memory_order_release);
    std::atexit(WipeKey);
    return key;
}

bool ValidBlock(const void* block, std::size_t length) {
    return block && length > 0 && length % kProtectedMemoryBlockSize == 0;
}

#ifdef KX_TEST_BUILD
std::atomic<bool> g_libraryOnly{false};
#endif

bool UseWidePath() {
#ifdef KX_TEST_BUILD
    if (g_libraryOnly.load())
        return false;
#endif
    return detail::AesCounterWideSupported();
}

// CTR is its own inverse, so one routine serves both directions. Where the processor
// runs AES on wide registers our own kernel makes the library's bytes several times
// faster; its round keys live on this stack frame only until they are wiped. The
// library's cipher object keeps its round keys in wiped-on-destruction storage.
bool Crypt(void* block, std::size_t length, const unsigned char* key, const unsigned char* iv) {
    static_assert(kKeyLength == sizeof detail::Aes128RoundKeys{}.bytes[0], "the kernel is AES-128");
    if (UseWidePath()) {
        detail::Aes128RoundKeys roundKeys;
        detail::ExpandAes128Key(key, roundKeys);
        detail::AesCounterXorWide(roundKeys, iv, static_cast<unsigned char*>(block), length);
        explicit_bzero(&roundKeys, sizeof roundKeys);
        return true;
    }
    try {
        CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption cipher;
        cipher.SetKeyWithIV(key, kKeyLength, iv, CryptoPP::AES::BLOCKSIZE);
        auto* bytes = static_cast<CryptoPP::byte*>(block);
        cipher.ProcessData(bytes, bytes, length);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool ProtectMemory(void* block, std::size_t length, ProtectedMemoryTag& tag) noexcept {
#ifdef KX_TEST_BUILD
    if (ConsumeForcedFailure(g_failProtect))
        return false;
#endif
    if (!ValidBlock(block, length))
        return false;
    const unsigned char* key = ProcessKey();
    if (!key)
        return false;
    ProtectedMemoryTag fresh;
    if (!FillRandom(fresh.iv, sizeof fresh.iv))
        return false;
    if (!Crypt(block, length, key, fresh.iv))
        return false;
    tag = fresh;
    explicit_bzero(fresh.iv, sizeof fresh.iv);
    return true;
}

bool UnprotectMemory(void* block, std::size_t length, const ProtectedMemoryTag& tag) noexcept {
#ifdef KX_TEST_BUILD
    if (ConsumeForcedFailure(g_failUnprotect))
        return false;
#endif
    if (!ValidBlock(block, length))
        return false;
    const unsigned char* key = ProcessKey();
    if (!key)
        return false;
    return Crypt(block, length, key, tag.iv);
}

#ifdef KX_TEST_BUILD
namespace test {

void FailNextProtectedMemoryCalls(ProtectedMemoryCall which, int count) {
    (which == ProtectedMemoryCall::Protect ? g_failProtect : g_failUnprotect).store(count);
}

void ResetProtectedMemoryFailures() {
    g_failProtect.store(0);
    g_failUnprotect.store(0);
}

void UseLibraryCipherOnly(bool on) { g_libraryOnly.store(on); }

} // namespace test
#endif

} // namespace platform
