/*
 * Checks the firmware download's MD5SUMS list and decides which partition images the device needs.
 * parse_md5sums turns the list into entries. check_md5sums_against_download hashes each listed
 * downloaded file and compares it with its entry. plan_partition_updates then asks the device,
 * entry by entry, for the digest its partition holds and queues each image whose digest differs,
 * posting step progress to the sink. The device's feature bits choose how each digest is read.
 */
#include "kestrix_manager/update/PartitionPlan.h"

#include "Util/Md5.h"
#include "Util/ProductData.h"
#include "Util/SharedConstants.h"
#include "Util/StringUtil/StringUtil.h"
#include "kestrix_manager/device/KXConnection.h"
#include "kestrix_manager/update/DeviceStatus.h"
#include "kestrix_manager/update/ImageSetCheck.h"
#include "kestrix_manager/update/SendUpdater.h"
#include "kestrix_manager/update/UpdateLog.h"

#include <cstdlib>

namespace update {

namespace {

constexpr const char* kMd5Sums = "MD5SUMS";
const std::string kAllZeroDigest(32, '0');
// Feature bit that selects the checkPartition and getPartitionInfo path over getPartitionMd5.
constexpr uint32_t kFeatureDigestCheck = 0x20;

void LogInvalid() { Log(std::string("invalid ") + kMd5Sums + " file"); }

// True only when a device is attached, the product data lists at least two ids and the device
// reports the second one.
bool IsSecondProductId(KXConnection& connection) {
    const auto pids = product::ProductIds();
    const auto device = connection.device();
    return device && pids.size() > 1 && device->getProductId() == pids[1];
}

} // namespace

bool parse_md5sums(const std::string& text, std::vector<webupdate::VersionFileEntry>& entries,
                   unsigned& stepCount) {
    entries.clear();
    std::vector<std::string> lines;
    StringUtil::Split(lines, text, '\n', true);
    // The count is one less than the number of split pieces, so "a\nb\n" gives three pieces and a
    // step count of 2.
    stepCount = static_cast<unsigned>(lines.size() - 1);
    for (const auto& line : lines) {
        if (line.empty())
            break;
        std::vector<std::string> pieces;
        StringUtil::MultiSplit(pieces, line, TRIM_WHITESPACE, true);
        // The separators must be exactly two blanks: "md5 name 4096" is no entry named
        // "4096".
        const bool three = pieces.size() == 3 && pieces[1].empty();
        const bool five = pieces.size() == 5 && pieces[1].empty() && pieces[3].empty();
        if (!three && !five)
            return false;
        webupdate::VersionFileEntry entry;
        entry.md5 = pieces[0];
        entry.name = pieces[2];
        // Names come from the server, so one name failing is_safe_name rejects the whole list;
        // entries already parsed stay in the vector.
        if (!webupdate::is_safe_name(entry.name))
            return false;
        if (five)
            entry.size = static_cast<int32_t>(std::strtoul(pieces[4].c_str(), nullptr, 10));
        entries.push_back(std::move(entry));
    }
    return true;
}

bool check_md5sums_against_download(webupdate::DownloadMap& firmwareFiles,
                                    const webupdate::DigestMap* verified) {
    std::string text;
    std::vector<webupdate::VersionFileEntry> entries;
    unsigned steps = 0;
    if (!find_download(firmwareFiles, kMd5Sums, text) || text.empty() ||
        !parse_md5sums(text, entries, steps)) {
        LogInvalid();
        return false;
    }
    for (const auto& entry : entries) {
        const auto it = firmwareFiles.find(entry.name);
        if (it == firmwareFiles.end()) {
            Log(entry.name + " is missing from the download");
            return false;
        }
        // A name whose digest in `verified` equals the listed one skips hashing; any other name,
        // including one absent from `verified`, is hashed again.
        if (verified) {
            const auto known = verified->find(entry.name);
            if (known != verified->end() && known->second == entry.md5)
                continue;
        }
        // The access object keeps the buffer readable while Md5Hex reads it; an empty buffer
        // passes "", so Data() is not used.
        Util::Security::SecureBufferAccess access(it->second);
        std::string digest;
        if (!access.Ok() || !Md5Hex(it->second.Size() ? it->second.Data() : "", it->second.Size(), digest) ||
            digest != entry.md5) {
            Log(entry.name + " does not match its " + kMd5Sums + " digest");
            return false;
        }
    }
    return true;
}

bool plan_partition_updates(ProgressSink* sink, KXConnection& connection,
                            webupdate::DownloadMap& firmwareFiles,
                            std::vector<webupdate::VersionFileEntry>& queue, int& data2CheckFailures) {
    Post(sink, ProgressEvent::ProgressTitle, "Checking Kestrix data: ", -1);
    Post(sink, ProgressEvent::SecondaryPulseMode, "", 1);
    const std::string generation = connection.generation();
    Log("kx type: " + generation);
    queue.clear();
    data2CheckFailures = 0;

    std::string text;
    std::vector<webupdate::VersionFileEntry> entries;
    unsigned steps = 0;
    if (!find_download(firmwareFiles, kMd5Sums, text) || text.empty()) {
        LogInvalid();
        return false;
    }
    // A failed parse is not acted on yet. The entries read before the bad line are still checked
    // against the device, and the queue is cleared after the loop.
    const bool valid = parse_md5sums(text, entries, steps);
    const auto device = connection.device();
    if (!device)
        return false;
    uint32_t features = 0;
    if (!device->getFeatures(features))
        features = 0;
    connection.setFeatures(features);

    const std::string imageSet = image_set_text(generation);
    const bool secondPid = IsSecondProductId(connection);
    int known = 0;
    unsigned k = 1;
    for (const auto& entry : entries) {
        Log("checking " + entry.name);
        // A file without a final line feed reads "Step 4 of 3"; a file without any line
        // feed has no steps to count at all.
        const int percent = steps == 0 ? 100 : static_cast<int>(static_cast<double>(k - 1) / steps * 100.0);
        Post(sink, ProgressEvent::Progress, "Step " + std::to_string(k) + " of " + std::to_string(steps), percent);
        Post(sink, ProgressEvent::SecondaryProgress,
             "Determining required updates, this will take a few seconds...", -1);
        std::string digest;
        int r = 0;
        // With the digest check feature, a failed partition check is only logged, and counted for
        // kx-data2.img on the second product id; the digest then comes from getPartitionInfo
        // either way.
        if (features & kFeatureDigestCheck) {
            if (!device->checkPartition(entry.name, entry.size) ||
                !kx_funcs::get_status(sink, connection, "")) {
                Log("partition " + entry.name + " failed check");
                if (secondPid && entry.name == "kx-data2.img")
                    ++data2CheckFailures;
            }
            r = device->getPartitionInfo(digest);
        } else {
            r = device->getPartitionMd5(entry.name, entry.size, digest);
        }
        bool zeroed = false;
        // A partition the device gives no digest for, but which the generation's image set names,
        // is taken as blank with an all-zero digest. A digest still empty after this neither
        // counts as known nor queues the image.
        if (digest.empty() && !imageSet.empty() && imageSet.find(entry.name) != std::string::npos) {
            digest = kAllZeroDigest;
            zeroed = true;
        }
        // A blank partition the device reported counts as known; a digest the device
        // could not give (it failed or left the bus) does not.
        if (!digest.empty() && (r == 0 || !zeroed))
            ++known;
        // Queued when the digest differs from the listed one, or when the device call failed even
        // though it gave a digest.
        if (!digest.empty() && (digest != entry.md5 || (r != 0 && !zeroed))) {
            Log("Requires update: " + digest + " *" + entry.name);
            Log("queuing " + entry.name);
            queue.push_back(entry);
        } else {
            Log("No update needed: " + digest + " *" + entry.name);
            Log("skipping " + entry.name);
        }
        ++k;
    }
    if (!valid) {
        LogInvalid();
        queue.clear();
        return false;
    }
    // Fewer than four images with a known digest stop the update, even when the queue is empty.
    if (known < 4) {
        Log("firmware folder did not contain enough images to flash KX");
        return false;
    }
    return true;
}

} // namespace update
