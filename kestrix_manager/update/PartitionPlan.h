#pragma once
// Planning the partition writes: which images of the firmware download differ from what
// the device's partitions hold. Only reads from the device.
#include "kestrix_manager/update/DownloadMap.h"
#include "kestrix_manager/update/UpdateProgress.h"
#include "kestrix_manager/update/VersionFile.h"

#include <string>
#include <vector>

class KXConnection;

namespace update {

// The text of "MD5SUMS": entries up to the first empty line, each "md5  name" or
// "md5  name  size". False when an entry has another form. `stepCount` gets the number of
// line feeds (the step total the progress shows).
bool parse_md5sums(const std::string& text, std::vector<webupdate::VersionFileEntry>& entries,
                   unsigned& stepCount);

// Before the device is touched: every "MD5SUMS" entry names a downloaded file whose bytes
// have the listed digest. Logs the first problem. A file whose bytes `verified` already
// vouches for with that very digest is not hashed again.
bool check_md5sums_against_download(webupdate::DownloadMap& firmwareFiles,
                                    const webupdate::DigestMap* verified = nullptr);

// Fills `queue` with the images to write, in "MD5SUMS" order, and counts the failed
// checks of "kx-data2.img" on the second product id. False: the update must stop.
bool plan_partition_updates(ProgressSink* sink, KXConnection& connection,
                            webupdate::DownloadMap& firmwareFiles,
                            std::vector<webupdate::VersionFileEntry>& queue, int& data2CheckFailures);

} // namespace update
