// The startup screen's picture reader at its limits, on two cores (the first two this
// bench may use): for each hostile file (headers claiming what the data is not, chunks
// claiming gigabytes, scans repeated, bitmaps of a pixel's width or height) and each
// valid 6000 x 4000 and 16000 x 12000 PNG, JPEG (baseline and progressive), GIF and BMP,
// read as the send reads it (ReadStartupScreenPicture) in a process of its own: how much
// its peak memory grows, the time to the screen or the refusal, and the time from a
// Cancel pressed halfway through the read to the read's end. The anchor is the same
// file's rows decoded into nothing (the reader alone), so the ratio shows what making the
// screen costs on top. The valid pictures are made here, row by row: smooth gradients
// with fine texture and a little noise, as a photo has. Each figure is the median of
// the repetitions. The bench fails only past bounds that a fault reaches: memory growth
// past 256 MiB (a 16000 x 12000 picture held whole is 576 MB), a refusal of a hostile
// file or a Cancel taking a second (they take milliseconds; a fault reads what a header
// claims), a screen taking three times the decoding alone, or a picture read otherwise
// than it should be.
#include "bench/support/PageCacheFolder.h"
#include "bench/support/Ratio.h"
#include "bench/support/TwoCores.h"
#include "kestrix_manager/manage/PictureFile.h"
#include "kestrix_manager/manage/StartupScreen.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/PictureBytes.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using manage::PictureRead;

constexpr double kMemoryGoalMiB = 256;
constexpr double kScreenGoalMs = 2000;
constexpr double kCancelGoalMs = 1000;
// Bounds only a fault reaches.
constexpr double kRefusalFaultMs = 1000;
constexpr double kCancelFaultMs = 1000;
constexpr double kScreenFaultRatio = 3;

struct Subject {
    const char* name;
    PictureRead expected;
    bool valid;  // a picture made as a writer makes it, not a hostile one
};

const std::vector<Subject>& Subjects() {
    static const std::vector<Subject> subjects = {
        {"progressive_jpeg_claiming_24000x24000", PictureRead::TooLarge, false},
        {"progressive_jpeg_claiming_14000x14000_scan_x2000", PictureRead::TooLarge, false},
        {"png_text_claiming_2GB", PictureRead::Damaged, false},
        {"png_ztext_claiming_2GB", PictureRead::Damaged, false},
        {"png_itext_claiming_2GB", PictureRead::Damaged, false},
        {"png_splt_claiming_2GB", PictureRead::Damaged, false},
        {"rle_bmp_1x200000000", PictureRead::TooLarge, false},
        {"mono_bmp_200000000x1", PictureRead::TooLarge, false},
        {"png_claiming_14000x14000", PictureRead::Damaged, false},
        // Bodies that make no pixels, 24 MB each.
        {"gif_clear_codes_only", PictureRead::Damaged, false},
        {"rle_bmp_runs_past_the_row", PictureRead::Damaged, false},
        {"png_empty_idat_chunks", PictureRead::Damaged, false},
        {"png_6000x4000", PictureRead::Read, true},
        {"jpeg_6000x4000", PictureRead::Read, true},
        {"progressive_jpeg_6000x4000", PictureRead::Read, true},
        {"gif_6000x4000", PictureRead::Read, true},
        {"bmp_6000x4000", PictureRead::Read, true},
        {"png_16000x12000", PictureRead::Read, true},
        {"jpeg_16000x12000", PictureRead::Read, true},
        // Held whole as its coefficients it would pass the memory bound: refused.
        {"progressive_jpeg_16000x12000", PictureRead::TooLarge, true},
        {"gif_16000x12000", PictureRead::Read, true},
        {"bmp_16000x12000", PictureRead::Read, true},
    };
    return subjects;
}

bool WriteFile(const std::string& path, const std::function<void(std::FILE*)>& write) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    write(out);
    return std::fclose(out) == 0;
}

// A 24-bit bitmap of photo rows, bottom row first, written row by row.
void WriteBmp(std::FILE* out, int width, int height) {
    kxtest::BmpForm form;
    form.width = 1;
    form.height = 1;
    std::string head = kxtest::Patched(kxtest::Patched(kxtest::BmpBytes(form).substr(0, 54), 18, width), 22, height);
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    head = kxtest::Patched(head, 2, static_cast<std::uint32_t>(54 + stride * height));
    std::fwrite(head.data(), 1, head.size(), out);
    std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * 3);
    std::vector<std::uint8_t> stored(stride, 0);
    for (int y = height - 1; y >= 0; --y) {
        kxtest::PhotoRow(y, rgb);
        for (int x = 0; x < width; ++x) {
            stored[x * 3] = rgb[x * 3 + 2];
            stored[x * 3 + 1] = rgb[x * 3 + 1];
            stored[x * 3 + 2] = rgb[x * 3];
        }
        std::fwrite(stored.data(), 1, stride, out);
    }
}

// The hostile and valid files, made once; how long the screen of each took once made
// (the moment Cancel is pressed is half of it).
struct Files {
    kxbench::PageCacheFolder folder;
    std::map<std::string, std::string> paths;
    std::map<std::string, double> firstReadMs;
    bool ok = true;

    Files() {
        kxbench::KeepToTwoCores();
        const auto begun = Clock::now();
        const std::string progressive = kxtest::JpegBytesOf(16, 16, true, 95, kxtest::PhotoRow);
        kxtest::BmpForm rle;
        rle.width = 1;
        rle.height = 1;
        rle.bits = 8;
        rle.compression = 1;
        kxtest::BmpForm mono;
        mono.width = 1;
        mono.height = 1;
        mono.bits = 1;
        const std::string monoHead = kxtest::Patched(kxtest::BmpBytes(mono).substr(0, 62), 18, 200'000'000);
        const std::map<std::string, std::string> small = {
            {"progressive_jpeg_claiming_24000x24000", kxtest::JpegClaiming(progressive, 24000, 24000)},
            {"progressive_jpeg_claiming_14000x14000_scan_x2000",
             kxtest::JpegFirstScanRepeated(kxtest::JpegClaiming(progressive, 14000, 14000), 2000)},
            {"png_text_claiming_2GB", kxtest::PngWithChunkClaiming("tEXt", 0x7FFFFFF0)},
            {"png_ztext_claiming_2GB", kxtest::PngWithChunkClaiming("zTXt", 0x7FFFFFF0)},
            {"png_itext_claiming_2GB", kxtest::PngWithChunkClaiming("iTXt", 0x7FFFFFF0)},
            {"png_splt_claiming_2GB", kxtest::PngWithChunkClaiming("sPLT", 0x7FFFFFF0)},
            {"rle_bmp_1x200000000", kxtest::Patched(kxtest::BmpBytes(rle).substr(0, 1078), 22, 200'000'000) +
                                        std::string("\x00\x01", 2)},
            {"png_claiming_14000x14000",
             kxtest::PngClaiming(kxtest::PngBytesOf(1, 1, false, false, kxtest::PhotoRow), 14000, 14000)},
            {"gif_clear_codes_only", kxtest::GifOfClearCodesOnly(24u << 20)},
            {"rle_bmp_runs_past_the_row", kxtest::RleRunsPastTheRow(8, 24u << 20)},
            {"png_empty_idat_chunks", kxtest::PngOfEmptyDataChunks(24u << 20)},
        };
        for (const auto& [name, bytes] : small)
            ok = Make(name, [&](std::FILE* out) { std::fwrite(bytes.data(), 1, bytes.size(), out); }) && ok;
        // 200,000,000 pixels of one bit in one row: 25 MB.
        ok = Make("mono_bmp_200000000x1",
                  [&](std::FILE* out) {
                      std::fwrite(monoHead.data(), 1, monoHead.size(), out);
                      const std::vector<char> zeros(1 << 20, 0);
                      for (std::size_t left = 25'000'000; left > 0;) {
                          const std::size_t part = std::min(left, zeros.size());
                          std::fwrite(zeros.data(), 1, part, out);
                          left -= part;
                      }
                  }) &&
             ok;
        for (const auto& [width, height] : {std::pair{6000, 4000}, std::pair{16000, 12000}}) {
            const std::string size = std::to_string(width) + "x" + std::to_string(height);
            const int w = width, h = height;
            kxtest::GifForm gif;
            gif.width = w;
            gif.height = h;
            gif.colours = 256;
            const std::string gifBytes = kxtest::GifBytes(gif);
            const auto& row = kxtest::PhotoRow;
            const std::map<std::string, std::function<void(std::FILE*)>> writers = {
                {"png_", [&](std::FILE* out) { kxtest::WritePng(out, w, h, false, false, row, 1); }},
                {"jpeg_", [&](std::FILE* out) { kxtest::WriteJpeg(out, w, h, false, 90, row); }},
                {"progressive_jpeg_", [&](std::FILE* out) { kxtest::WriteJpeg(out, w, h, true, 90, row); }},
                {"gif_", [&](std::FILE* out) { std::fwrite(gifBytes.data(), 1, gifBytes.size(), out); }},
                {"bmp_", [&](std::FILE* out) { WriteBmp(out, w, h); }},
            };
            for (const auto& [kind, write] : writers)
                ok = Make(kind + size, write) && ok;
        }
        std::printf("pictures made in %.1f s\n", std::chrono::duration<double>(Clock::now() - begun).count());
        for (const auto& subject : Subjects()) {
            const auto started = Clock::now();
            ReadStartupScreenPicture(paths[subject.name], 240, 320, nullptr, nullptr);
            firstReadMs[subject.name] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        // The memory the making and the first reads freed goes back to the system: a
        // read in a child of this process that reused it would take no new memory, and
        // its growth would be told short.
        ::malloc_trim(0);
    }

    bool Make(const std::string& name, const std::function<void(std::FILE*)>& write) {
        paths[name] = folder / name;
        return WriteFile(paths[name], write);
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

// What each repetition measured, by subject.
struct Measured {
    std::vector<double> screenMs;
    std::vector<double> decodeMs;
    std::vector<double> cancelMs;
    std::vector<double> growthMiB;
    std::vector<int> outcomes;
    int cancelledBeforeEnd = 0;
};

std::map<std::string, Measured>& Results() {
    static std::map<std::string, Measured> results;
    return results;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Rows decoded and dropped: the reader alone.
class DroppedRows : public manage::PictureRows {
public:
    void begin(int, int) override {}
    void row(int, const std::uint8_t* rgb) override { benchmark::DoNotOptimize(rgb[0]); }
    void pixels(int, int, int, int, const std::uint8_t* rgb) override { benchmark::DoNotOptimize(rgb[0]); }
};

// Each repetition of a measurement of `subject`: `work` reads its file in a process of
// its own and says two numbers, which `keep` records with the process's memory growth,
// giving the repetition's time in milliseconds.
void Measure(benchmark::State& state, const Subject& subject,
             const std::function<std::pair<double, double>(const std::string& path)>& work,
             const std::function<double(Measured&, double, double, double growthMiB)>& keep) {
    Files& files = TheFiles();
    if (!files.ok) {
        state.SkipWithError("the pictures could not be made");
        return;
    }
    const std::string path = files.paths[subject.name];
    for (auto _ : state) {
        const kxtest::MeasuredRun run = kxtest::RunMeasured([&] {
            const auto [first, second] = work(path);
            return std::to_string(first) + " " + std::to_string(second);
        });
        double first = 0, second = 0;
        if (!run.ended || std::sscanf(run.said.c_str(), "%lf %lf", &first, &second) != 2) {
            state.SkipWithError("the read did not end by itself");
            return;
        }
        const double ms = keep(Results()[subject.name], first, second,
                               static_cast<double>(run.peakGrowthBytes) / (1 << 20));
        state.SetIterationTime(std::max(ms, 0.001) / 1000);
    }
}

// The read as the send reads it: its outcome, and its time to the screen or refusal.
void BM_Screen(benchmark::State& state, const Subject& subject) {
    Measure(
        state, subject,
        [](const std::string& path) {
            const auto started = Clock::now();
            const StartupScreenPicture screen = ReadStartupScreenPicture(path, 240, 320, nullptr, nullptr);
            return std::pair<double, double>(static_cast<int>(screen.read), MsSince(started));
        },
        [](Measured& measured, double outcome, double ms, double growthMiB) {
            measured.outcomes.push_back(static_cast<int>(outcome));
            measured.screenMs.push_back(ms);
            measured.growthMiB.push_back(growthMiB);
            return ms;
        });
}

void BM_DecodeAlone(benchmark::State& state, const Subject& subject) {
    Measure(
        state, subject,
        [](const std::string& path) {
            const auto started = Clock::now();
            DroppedRows rows;
            manage::ReadPictureFile(path, rows, nullptr, nullptr);
            return std::pair<double, double>(0, MsSince(started));
        },
        [](Measured& measured, double, double ms, double) {
            measured.decodeMs.push_back(ms);
            return ms;
        });
}

// Cancel pressed from another thread, as the window presses it, halfway through what
// the read took once (at once for a read of less than a millisecond): whether the read
// was still going, and the time from the press to its end.
void BM_Cancel(benchmark::State& state, const Subject& subject) {
    const double firstMs = TheFiles().firstReadMs[subject.name];
    const double pressAtMs = firstMs < 1 ? 0 : firstMs / 2;
    Measure(
        state, subject,
        [pressAtMs](const std::string& path) {
            std::atomic<bool> cancel{pressAtMs <= 0};
            Clock::time_point pressed = Clock::now();
            const auto started = Clock::now();
            std::thread presser;
            if (!cancel)
                presser = std::thread([&] {
                    std::this_thread::sleep_until(started + std::chrono::duration<double, std::milli>(pressAtMs));
                    pressed = Clock::now();
                    cancel = true;
                });
            ReadStartupScreenPicture(path, 240, 320, nullptr, [&] { return cancel.load(); });
            const auto end = Clock::now();
            if (presser.joinable())
                presser.join();
            const bool going = pressed <= end;
            return std::pair<double, double>(
                going, going ? std::chrono::duration<double, std::milli>(end - pressed).count() : 0.0);
        },
        [](Measured& measured, double going, double ms, double) {
            measured.cancelledBeforeEnd += going > 0 ? 1 : 0;
            measured.cancelMs.push_back(ms);
            return ms;
        });
}

const char* OutcomeName(int outcome) {
    switch (static_cast<PictureRead>(outcome)) {
    case PictureRead::Read:
        return "screen";
    case PictureRead::NotAPicture:
        return "not a picture";
    case PictureRead::Damaged:
        return "damaged";
    case PictureRead::TooLarge:
        return "too large";
    case PictureRead::Cancelled:
        return "cancelled";
    }
    return "?";
}

const int kRegistered = [] {
    for (const Subject& subject : Subjects()) {
        for (const auto& [kind, run] :
             {std::pair{"BM_Screen/", &BM_Screen}, {"BM_DecodeAlone/", &BM_DecodeAlone}, {"BM_Cancel/", &BM_Cancel}})
            benchmark::RegisterBenchmark((kind + std::string(subject.name)).c_str(), run, subject)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        // The screen made within twice the decoding alone: reported, not failed.
        if (subject.valid && subject.expected == PictureRead::Read)
            kxbench::RegisterRatio({std::string("screen vs decoding alone, ") + subject.name,
                                    std::string("BM_Screen/") + subject.name,
                                    std::string("BM_DecodeAlone/") + subject.name, 0.5});
    }
    return 0;
}();

// The figures of every file against the goals, and what passed a fault's bound.
const int kReported = kxbench::RegisterBound([]() -> std::string {
    std::string exceeded;
    auto fault = [&](const std::string& what) { exceeded += (exceeded.empty() ? "" : "; ") + what; };
    std::printf("\n%-50s %11s %-10s %11s %10s %10s %15s\n", "picture (medians)", "file bytes", "outcome",
                "memory MiB", "screen ms", "decode ms", "Cancel->end ms");
    std::printf("%-50s %11s %-10s %11.0f %10.0f %10s %15.0f\n", "goal", "", "", kMemoryGoalMiB, kScreenGoalMs, "",
                kCancelGoalMs);
    for (const Subject& subject : Subjects()) {
        const auto found = Results().find(subject.name);
        if (found == Results().end() || found->second.screenMs.empty()) {
            std::printf("%-50s not measured\n", subject.name);
            continue;
        }
        const Measured& m = found->second;
        const double memory = *std::max_element(m.growthMiB.begin(), m.growthMiB.end());
        const double screen = Median(m.screenMs);
        const double decode = Median(m.decodeMs);
        const double cancel = Median(m.cancelMs);
        const bool right = std::all_of(m.outcomes.begin(), m.outcomes.end(),
                                       [&](int o) { return o == static_cast<int>(subject.expected); });
        char cancelText[48];
        if (m.cancelledBeforeEnd * 2 > static_cast<int>(m.cancelMs.size()))
            std::snprintf(cancelText, sizeof cancelText, "%.1f", cancel);
        else
            std::snprintf(cancelText, sizeof cancelText, "ended first");
        std::error_code error;
        const auto bytes =
            static_cast<unsigned long long>(std::filesystem::file_size(TheFiles().paths[subject.name], error));
        std::printf("%-50s %11llu %-10s %11.1f %10.1f %10.1f %15s %s\n", subject.name, bytes,
                    OutcomeName(m.outcomes.front()), memory, screen, decode, cancelText,
                    memory <= kMemoryGoalMiB && screen <= kScreenGoalMs && cancel <= kCancelGoalMs ? "ok"
                                                                                                   : "ABOVE GOAL");
        const std::string name = subject.name;
        if (!right)
            fault(name + " read as " + OutcomeName(m.outcomes.front()) + ", not " +
                  OutcomeName(static_cast<int>(subject.expected)));
        if (memory > kMemoryGoalMiB)
            fault(name + ": memory grew by " + std::to_string(static_cast<int>(memory)) + " MiB");
        if (cancel > kCancelFaultMs)
            fault(name + ": Cancel took " + std::to_string(static_cast<int>(cancel)) + " ms to end the read");
        if (!subject.valid && screen > kRefusalFaultMs)
            fault(name + ": refused after " + std::to_string(static_cast<int>(screen)) + " ms");
        if (subject.valid && screen > kScreenFaultRatio * decode + 50)
            fault(name + ": the screen took " + std::to_string(static_cast<int>(screen)) + " ms, the decoding alone " +
                  std::to_string(static_cast<int>(decode)) + " ms");
    }
    return exceeded;
});

} // namespace
