// The transport's host side against a device that costs nothing (bench/support/
// NullDevice.h): sending 64 MiB from memory, and receiving a 256 MiB large reply,
// plain and enciphered, to a file. The receive's anchor moves the same packet the same
// way (2048-byte transfers, the reply checksum, 512 KiB batches into a spool file
// moved into place) with nothing else, in the same run; the enciphered figure is also
// shown against the USB 2.0 high-speed wire and against the plain receive. Six short
// time-outs against the simulated device show a silent device fails in time.
#include "bench/support/ProcessMemory.h"
#include "bench/support/Anchors.h"
#include "bench/support/NullDevice.h"
#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "Util/ProductData.h"
#include "pkg/CRC32Checksummer.h"
#include "sim/SimUSBDevice.h"
#include "sim/TransportDevice.h"
#include "usb/CommandChannel.h"
#include "usb/SpoolFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSendSize = 64u << 20;
constexpr uint64_t kReceiveSize = 256ull << 20;
constexpr double kUsbWire = 53e6;  // USB 2.0 high-speed bulk, bytes per second

using kxbench::NullReplies;

struct Link {
    explicit Link(NullReplies::Packet reply) : replies(std::make_shared<NullReplies>()) {
        replies->packets.push_back(std::move(reply));
        auto comm = std::make_unique<usb::USBCommunicator>(std::make_shared<kxbench::NullFactory>(replies));
        if (comm->open(product::VendorId(), product::ProductIds().front()) != 0)
            std::abort();
        channel.setCommunicator(std::move(comm));
    }
    std::shared_ptr<NullReplies> replies;
    usb::CommandChannel channel;
};

const NullReplies::Packet& largePacket(bool enciphered) {
    static const NullReplies::Packet plain = NullReplies::Encode(sim::ReplySpec::Large(kReceiveSize, false));
    static const NullReplies::Packet ciphered = NullReplies::Encode(sim::ReplySpec::Large(kReceiveSize, true));
    return enciphered ? ciphered : plain;
}

const std::vector<uint8_t>& sendData() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSendSize);
        sim::FillPattern(0, d.data(), d.size());
        return d;
    }();
    return data;
}


void BM_SendPlain64MiB(benchmark::State& state) {
    Link link(NullReplies::Encode(sim::ReplySpec::Plain({}, 1)));
    const auto& data = sendData();
    std::vector<uint8_t> reply;
    auto once = [&] {
        return link.channel.sendMemory(data.data(), data.size(), 0x23, false) == 0 &&
               link.channel.receiveBytes(reply, 1) == 0;
    };
    if (!once())
        state.SkipWithError("send failed");
    for (auto _ : state)
        if (!once())
            state.SkipWithError("send failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_SendPlain64MiB)->Unit(benchmark::kMillisecond);

// The least a send from memory does: checksum the bytes, with the host's checksum code,
// and hand them to the device in its transfers, straight from where they lie (a plain
// send copies nothing).
void BM_Crc32InTransfers_64MiB(benchmark::State& state) {
    const auto& data = sendData();
    kxbench::NullDevice null(std::make_shared<NullReplies>());
    usb::VrexUSBDevice* device = &null;
    benchmark::DoNotOptimize(device);  // the transfers go through the device interface, as a send's do
    const size_t transfer = static_cast<size_t>(device->maxPacketSize());
    for (auto _ : state) {
        benchmark::DoNotOptimize(pkg::CRC32Checksummer::update(pkg::CRC32Checksummer::kInitial, data.data(), data.size()));
        for (size_t at = 0; at < data.size(); at += transfer)
            device->bulkWrite(data.data() + at, static_cast<int>(std::min(transfer, data.size() - at)), 7000);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc32InTransfers_64MiB)->Unit(benchmark::kMillisecond);

void receiveLarge(benchmark::State& state, bool enciphered) {
    kxbench::PageCacheFolder dir;
    usb::SetSpoolFolder(dir / "temp");
    Link link(largePacket(enciphered));
    const std::string local = dir / "received.bin";
    if (!link.channel.receiveFile(local, 0x21))  // warm: first use of every page and table
        state.SkipWithError("receive failed");
    ::unlink(local.c_str());
    double growthMiB = 0;
    for (auto _ : state) {
        kxbench::ResetPeak();
        const long before = kxbench::StatusKiB("VmRSS:");
        if (!link.channel.receiveFile(local, 0x21))
            state.SkipWithError("receive failed");
        state.PauseTiming();
        growthMiB = std::max(growthMiB, (kxbench::StatusKiB("VmHWM:") - before) / 1024.0);
        ::unlink(local.c_str());
        state.ResumeTiming();
    }
    state.counters["peak_rss_growth_MiB"] = growthMiB;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReceiveSize));
    usb::SetSpoolFolder("");
}

void BM_ReceiveLargePlain256MiB(benchmark::State& state) { receiveLarge(state, false); }
BENCHMARK(BM_ReceiveLargePlain256MiB)->Unit(benchmark::kMillisecond);

void BM_ReceiveLargeEnciphered256MiB(benchmark::State& state) { receiveLarge(state, true); }
BENCHMARK(BM_ReceiveLargeEnciphered256MiB)->Unit(benchmark::kMillisecond);

// The least any receive of this packet does (bench/support/Anchors.h).
void BM_CopyCrcToFile256MiB(benchmark::State& state) {
    kxbench::PageCacheFolder dir;
    usb::SetSpoolFolder(dir / "temp");
    auto replies = std::make_shared<NullReplies>();
    replies->packets.push_back(largePacket(false));
    kxbench::NullDevice device(replies);
    const uint64_t packetSize = largePacket(false)->size();
    const std::string local = dir / "anchor.bin";
    if (!kxbench::CopyCrcToFile(device, packetSize, local))
        state.SkipWithError("write failed");
    ::unlink(local.c_str());
    for (auto _ : state) {
        if (!kxbench::CopyCrcToFile(device, packetSize, local))
            state.SkipWithError("write failed");
        state.PauseTiming();
        ::unlink(local.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReceiveSize));
    usb::SetSpoolFolder("");
}
BENCHMARK(BM_CopyCrcToFile256MiB)->Unit(benchmark::kMillisecond);

// Six time-outs of 20 ms: the receive fails in about 120 ms and never hangs.
void BM_SixTimeouts20ms(benchmark::State& state) {
    sim::TransportOptions o;
    o.realTimeouts = true;
    auto device = std::make_shared<sim::TransportDevice>(o);
    usb::USBCommunicator comm(std::make_shared<sim::SimBackendFactory>(device));
    comm.open(product::VendorId(), product::ProductIds().front());
    comm.setTimeoutMs(20);
    usb::SpoolFile spool;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (comm.receive(spool, out) != -116)
            state.SkipWithError("expected a time-out");
    }
}
BENCHMARK(BM_SixTimeouts20ms)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

// The send adds its header, trailer and bookkeeping: at most a quarter more time.
KX_BENCH_RATIO("send 64 MiB from memory, plain, vs crc32 + its transfers", "BM_SendPlain64MiB",
               "BM_Crc32InTransfers_64MiB", 0.8);
// The receives and their anchor run on one thread: once on each core in turn, since two
// of their figures stand against fixed rates, which only a figure over all the cores
// holds steady.
KX_BENCH_EACH_CORE("BM_ReceiveLarge(Plain|Enciphered)256MiB|BM_CopyCrcToFile256MiB");
// The receive reassembles packets and checks lengths on top of the anchor's work.
KX_BENCH_RATIO("receive 256 MiB to a file, plain, vs copy+crc into a file", "BM_ReceiveLargePlain256MiB",
               "BM_CopyCrcToFile256MiB", 0.7);
KX_BENCH_RATE("receive 256 MiB to a file, plain, vs 1.5 GB/s", "BM_ReceiveLargePlain256MiB", 1.5e9, 1.0);
KX_BENCH_RATE("receive 256 MiB to a file, enciphered, vs USB wire 53 MB/s", "BM_ReceiveLargeEnciphered256MiB",
              kUsbWire, 10.0);
// Deciphering may cost at most four times the rest of the receive.
KX_BENCH_RATIO("receive 256 MiB to a file, enciphered, vs plain receive", "BM_ReceiveLargeEnciphered256MiB",
               "BM_ReceiveLargePlain256MiB", 0.2);
