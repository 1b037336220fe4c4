/*
 * Wires a command-level SimKestrix to a TransportDevice through callbacks that hold only weak
 * references. The transport hands each whole request to the responder, which turns the device's
 * Response into a ReplySpec and applies any queued reply fault; after the host reads a reply, and
 * on each open, Hooks::sync makes the transport's presence and USB identity follow the device's.
 * Cable changes made through this class also end in sync.
 */
#include "sim/KestrixSimulation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace sim {

namespace {

constexpr size_t kFileWindow = 256 * 1024;

// Caches one window of at most 256 KiB starting at the requested offset. For a 1 MiB file, a 4 KiB
// read at 100 KiB fills 100 to 356 KiB, and the next read at 104 KiB is served from memory; reads
// above the window's size go straight to the file.
class FileWindow {
public:
    void read(const VirtualFileSystem::Reader& file, uint64_t offset, uint8_t* out, size_t size) {
        if (size > kFileWindow) {
            file.read(offset, out, size);
            return;
        }
        if (offset < at_ || offset + size > at_ + bytes_.size()) {
            const uint64_t n = std::min<uint64_t>(kFileWindow, file.size() - std::min(offset, file.size()));
            bytes_.resize(static_cast<size_t>(std::max<uint64_t>(n, size)));
            file.read(offset, bytes_.data(), bytes_.size());
            at_ = offset;
        }
        std::memcpy(out, bytes_.data() + (offset - at_), size);
    }

private:
    uint64_t at_ = 0;
    std::vector<uint8_t> bytes_;
};

ReplySpec ToReply(Response r) {
    ReplySpec spec;
    spec.silent = r.silent;
    spec.command = r.command;
    spec.extraFlags = r.flags;
    spec.payload = std::move(r.payload);
    // A zero-length file gets no generator, so only the payload is sent.
    if (r.file && r.file->size() > 0) {
        // The file streams out as the host reads it, never held whole; a window of it is
        // read at a time, not one disk read per transfer.
        spec.generatedSize = r.file->size();
        // Each converted reply gets its own window, shared by the copies of its generator.
        spec.generator = [file = r.file, window = std::make_shared<FileWindow>()](
                             uint64_t offset, uint8_t* out, size_t size) {
            window->read(*file, offset, out, size);
        };
    }
    spec.enciphered = r.encipher;
    spec.large = r.large;
    spec.modeByte = r.mode;
    return spec;
}

} // namespace

TransportOptions TransportOptionsFor(const SimProfile& profile, TransportOptions base) {
    base.productId = profile.currentProductId();
    base.numConfigurations = profile.numConfigurations;
    base.bcdDevice = profile.bcdDevice;
    return base;
}

// What the transport's callbacks hold: no owning references back to the transport.
struct KestrixSimulation::Hooks {
    std::weak_ptr<SimKestrix> kestrix;
    std::weak_ptr<TransportDevice> transport;
    std::mutex mutex;
    uint64_t attach = 0;  // the kestrix's attach count the transport last showed
    std::mutex faultMutex;
    std::map<uint8_t, std::deque<ReplyFault>> replyFaults;

    // Faults for a command are consumed in the order queued, one per reply; the fault runs after
    // faultMutex is released.
    void applyFault(uint8_t command, ReplySpec& reply) {
        ReplyFault fault;
        {
            std::lock_guard<std::mutex> lock(faultMutex);
            auto it = replyFaults.find(command);
            if (it == replyFaults.end() || it->second.empty())
                return;
            fault = std::move(it->second.front());
            it->second.pop_front();
        }
        fault(reply);
    }

    // Makes the transport show what the device does now: gone while it reboots, back
    // (with the identity it booted with) once its delay is over.
    void sync() {
        auto k = kestrix.lock();
        auto t = transport.lock();
        if (!k || !t)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        const bool present = k->present();
        const uint64_t count = k->attachCount();
        if (!present) {
            if (t->present())
                t->unplug();
        } else if (count != attach || !t->present()) {
            // A changed attach count forces a replug even when the transport still shows the
            // device, so a reboot under a new product id is seen: count 3 to 4 replugs with the
            // new identity.
            t->setIdentity(k->productId(), k->numConfigurations(), k->bcdDevice());
            t->plugIn();
        }
        // Recorded on every pass, so the same reboot replugs only once.
        attach = count;
    }
};

KestrixSimulation::KestrixSimulation(SimProfile profile, TransportOptions transport)
    : kestrix_(std::make_shared<SimKestrix>(profile)),
      transport_(std::make_shared<TransportDevice>(TransportOptionsFor(profile, transport))),
      factory_(std::make_shared<SimBackendFactory>(transport_)),
      hooks_(std::make_shared<Hooks>()) {
    hooks_->kestrix = kestrix_;
    hooks_->transport = transport_;
    // Starting from the current count keeps the first sync from replugging a device that never
    // left.
    hooks_->attach = kestrix_->attachCount();

    std::weak_ptr<SimKestrix> weakKestrix = kestrix_;
    std::weak_ptr<Hooks> weakHooks = hooks_;
    // Weak captures keep the transport's callbacks from owning the device or the hooks; once
    // either is gone the responder returns an empty ReplySpec.
    transport_->setResponder([weakKestrix, weakHooks](const HostPacket& packet) {
        auto k = weakKestrix.lock();
        auto h = weakHooks.lock();
        if (!k || !h)
            return ReplySpec{};
        RequestPacket request;
        request.mode = packet.mode;
        request.flags = packet.flags;
        request.command = packet.command;
        request.payload = packet.payload;
        request.streamed = packet.streamed;
        request.payloadSize = packet.payloadSize;
        ReplySpec reply = ToReply(k->handle(request));
        // The fault queue is keyed by the request's command, not the reply's.
        h->applyFault(packet.command, reply);
        return reply;
    });
    transport_->setPayloadSinkProvider([weakKestrix](uint8_t command, uint64_t size) -> TransportDevice::PayloadSink {
        auto k = weakKestrix.lock();
        return k ? k->payloadSink(command, size) : nullptr;
    });
    transport_->setReplyReadHandler([weakHooks, weakKestrix] {
        auto k = weakKestrix.lock();
        auto h = weakHooks.lock();
        if (!k || !h)
            return;
        // The device learns the reply was read first, so a reboot it triggers is visible to the
        // sync that follows.
        k->replyRead();
        h->sync();
    });
    // Opening is when a device whose away time has passed reappears.
    transport_->setOpenHandler([weakHooks] {
        if (auto h = weakHooks.lock())
            h->sync();
    });
}

// The transport can outlive this object through sharedTransport() and the factory, so these
// callbacks are detached here.
KestrixSimulation::~KestrixSimulation() {
    transport_->setResponder(nullptr);
    transport_->setReplyReadHandler(nullptr);
    transport_->setOpenHandler(nullptr);
}

// The same fault is queued count times; a count of zero or below queues nothing.
void KestrixSimulation::injectReplyFault(uint8_t command, ReplyFault fault, int count) {
    std::lock_guard<std::mutex> lock(hooks_->faultMutex);
    for (int i = 0; i < count; ++i)
        hooks_->replyFaults[command].push_back(fault);
}

// The transport is synced at once rather than at the next read or open.
void KestrixSimulation::unplug(int awayMs) {
    kestrix_->unplug(awayMs);
    hooks_->sync();
}

void KestrixSimulation::plugIn() {
    kestrix_->plugIn();
    hooks_->sync();
}

} // namespace sim
