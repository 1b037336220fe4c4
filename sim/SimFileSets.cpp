/*
 * Builds the named starting file sets of the simulated device's virtual file system. SeedFiles
 * splits the set name at its colon, checks any count with Count, and hands off to one builder.
 * Most sets fill files with pseudo-random bytes through Put, while the "gzip" set writes real gzip
 * members so transfers meet truly compressed data. Counted sets that write one file per step check
 * the stop flag before each file.
 */
#include "sim/SimFileSets.h"

#include "sim/SampleMaps.h"
#include "sim/SimDiagnosticArchive.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// A fixed date (2026-03-14 09:26:40 UTC) so listings do not change from run to run.
constexpr uint32_t kDate = 1773480400;

// Xorshift over a state derived from the seed; each byte is the state's low 8 bits, so equal seeds
// give equal contents.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

void Put(VirtualFileSystem& files, const std::string& path, size_t size) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos)
        files.makeFolder(path.substr(0, slash));
    // The parent folder is made first. The seed mixes path length and size: "readme.txt" of 812
    // bytes gives 10 × 31 + 812 = 1122.
    files.writeFile(path, Bytes(size, static_cast<uint32_t>(path.size() * 31 + size)), kDate);
}

std::string Numbered(const char* pattern, size_t i) {
    char name[128];
    // Names longer than the buffer's 127 characters are cut short by snprintf.
    std::snprintf(name, sizeof name, pattern, i);
    return name;
}

// An ordinary compressed datalog: a CSV of 20,000 rows, about 420 KB unpacked.
std::vector<uint8_t> CompressedDatalog() {
    // Every value depends only on the row number, so the CSV is the same on each run.
    std::string csv = "time,rpm,boost,afr\n";
    for (size_t i = 0; i < 20000; ++i)
        csv += std::to_string(i * 20) + "," + std::to_string(800 + (i * 37) % 6000) + "," +
               std::to_string((i * 13) % 250) + ",14." + std::to_string(i % 10) + "\n";
    return Gzip(std::vector<uint8_t>(csv.begin(), csv.end()));
}

void Sample(VirtualFileSystem& f) {
    const std::pair<const char*, size_t> files[] = {
        {"maps/Stage1_91oct_v3.ptm", 412'318},
        {"maps/Stage1_93oct_v3.ptm", 412'322},
        {"maps/Stage2_E85_flex.ptm", 687'104},
        {"maps/Stock_reflash_2019.ptm", 301'056},
        {"maps/Valet_mode.ptm", 96'512},
        {"maps/Track_day_launch.ptm", 523'776},
        {"maps/archive/old_stage1.ptm", 398'848},
        {"datalog/2026-03-01_commute.log", 1'843'200},
        {"datalog/2026-03-07_track_session.csv", 3'604'480},
        {"datalog/empty_start.log", 0},
        {"logs/boot.log", 1'023},
        {"logs/ecu_comms.log", 1'536},
        {"dyno/dyno_run_01.csv", 1'048'576},
        {"dyno/dyno_run_02.csv", 987'654},
        {"dump/ECU_backup_SIM-ECU-0001.rom", 2'097'152},
        {"images/startup_screen.fb", 153'600},
        {"images/logo.png", 41'233},
        {"screenshots/gauges_0001.bmp", 230'454},
        {"screenshots/gauges_0002.bmp", 230'454},
        {"presets/Boost_and_AFR.cfg", 2'318},
        {"presets/Knock_watch.cfg", 1'877},
        {"tuning_notes/notes.txt", 5'120},
        {"readme.txt", 812},
    };
    for (const auto& [path, size] : files)
        Put(f, path, size);
    // A compressed log is a real one, so that saving it shows what the user gets.
    f.writeFile("datalog/2026-03-09_pull_3rd_gear.log.gz", CompressedDatalog(), kDate);
}

// What a program copying logs to the PC must bound and let the user stop.
void CompressedLogs(VirtualFileSystem& f) {
    f.makeFolder("datalog");
    f.writeFile("datalog/track_day.csv.gz", CompressedDatalog(), kDate);
    // Members of 4 MiB each, one after another: quick to make, however much they hold.
    const auto repeated = [](const std::vector<uint8_t>& member, size_t times) {
        std::vector<uint8_t> out;
        out.reserve(member.size() * times);
        for (size_t i = 0; i < times; ++i)
            out.insert(out.end(), member.begin(), member.end());
        return out;
    };
    // Zeros: about 1020:1, near as much as deflate makes of anything.
    f.writeFile("datalog/zeros.log.gz", repeated(Gzip(std::vector<uint8_t>(4u << 20, 0)), 16), kDate);
    // A six-byte line: about 690:1.
    const std::string line = "12,34\n";
    std::vector<uint8_t> lines;
    lines.reserve((4u << 20) + line.size());
    // Whole lines are appended until 4 MiB is reached: 699,051 lines, 4,194,306 bytes, which the
    // reserve of 4 MiB plus one line covers.
    while (lines.size() < (4u << 20))
        lines.insert(lines.end(), line.begin(), line.end());
    // 2048 copies of one member unpack to 8 GiB; the zeros file above is 16 copies, 64 MiB.
    f.writeFile("datalog/long.log.gz", repeated(Gzip(lines), 2048), kDate);
}

// Accepts only 1 to 6 decimal digits with a value of at most 100000: "250" gives 250, while "",
// "-1", "1000000" and "100001" fail.
bool Count(const std::string& text, size_t& n) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::strtoul(text.c_str(), nullptr, 10);
    return n <= 100000;
}

} // namespace

std::vector<std::string> FileSetNames() {
    return {"sample", "maps:N", "folder:N", "each:N", "readable-maps:N", "gzip", "long-name:N"};
}

bool SeedFiles(VirtualFileSystem& files, const std::string& set, std::string* error, const SampleVehicle& vehicle,
               const std::atomic<bool>* stop) {
    // The counted sets make up to 800,000 files: a stop request ends them between two.
    auto stopped = [&] {
        // With no flag, or a flag that is still false, the loop goes on; on a stop, the files made
        // so far stay.
        if (!stop || !stop->load())
            return false;
        if (error)
            *error = "stopped while making the file set " + set;
        return true;
    };
    const auto colon = set.find(':');
    const std::string name = set.substr(0, colon);
    size_t n = 0;
    // "maps:250" gives name "maps" and n 250; "maps" alone or "maps:" is not counted and falls
    // through to the unknown-set error.
    const bool counted = colon != std::string::npos && Count(set.substr(colon + 1), n);
    // The fixed sets take no count, so "sample:3" matches no branch and is reported unknown.
    if (name == "sample" && colon == std::string::npos) {
        Sample(files);
        return true;
    }
    if (name == "gzip" && colon == std::string::npos) {
        CompressedLogs(files);
        return true;
    }
    if (counted && name == "maps") {
        for (size_t i = 1; i <= n; ++i) {
            if (stopped())
                return false;
            Put(files, Numbered("maps/Customer_map_%04zu.ptm", i), 200'000 + (i * 7919) % 600'000);
        }
        return true;
    }
    if (counted && name == "folder") {
        for (size_t i = 1; i <= n; ++i) {
            if (stopped())
                return false;
            Put(files, Numbered("datalog/log_%05zu.log", i), 512 + (i * 613) % 3'000);
        }
        return true;
    }
    // A count over 1000 matches nothing and ends in the unknown-set error. This set is written in
    // one go, without checking stop.
    if (counted && name == "readable-maps" && n <= 1000) {
        files.makeFolder("maps");
        for (const auto& f : SampleMapFiles(static_cast<int>(n), vehicle.id, vehicle.name))
            files.writeFile("maps/" + f.name, f.bytes, kDate);
        return true;
    }
    // n must exceed 4 because ".log" takes four of the n bytes: n 5 gives "L.log".
    if (counted && name == "long-name" && n > 4) {
        // One log whose name is n bytes long, more than the host can ever name a file.
        Put(files, "datalog/" + std::string(n - 4, 'L') + ".log", 700);
        return true;
    }
    // Each folder DeviceFolders returns gets its own numbering, "<folder>/file_0001.bin" onward.
    if (counted && name == "each") {
        for (const auto& folder : VirtualFileSystem::DeviceFolders())
            for (size_t i = 1; i <= n; ++i) {
                if (stopped())
                    return false;
                Put(files, folder + Numbered("/file_%04zu.bin", i), 256 + (i * 389) % 2'048);
            }
        return true;
    }
    if (error)
        *error = "unknown file set: " + set;
    return false;
}

} // namespace sim
