#pragma once
// The kinds of files the Manage page sends to the Kestrix, decided from the extension
// alone: whether the connected generation accepts a file, and into which device folder
// it goes. Every test is exact and case-sensitive; callers lower-case first.
#include "Util/SharedConstants.h"

#include <memory>
#include <string>
#include <vector>

class KXConnection;

inline const std::string CSV_FILE_EXTENSION = ".csv";
inline const std::string GZIP_FILE_EXTENSION = ".gz";
inline const std::string LOG_FILE_EXTENSION = ".log";
inline const std::string ROM_FILE_EXTENSION = ".rom";

// ".png", ".bmp", ".gif", ".jpeg", ".jpg", ".fb" (the device's own startup screen).
bool IsImageFile(const std::string& extension);
// ".log", ".csv", ".gz".
bool IsDatalogFile(const std::string& extension);
// What a device that is not a V3 accepts: images, maps, map packs, ROM dumps, ".log".
bool IsSendableFile(const std::string& extension);
// What a V3 accepts: the above, every datalog and datalog presets.
bool IsSendableFileV3(const std::string& extension);
// "dump", "datalog", "presets", "images", or "maps" for everything else.
std::string GetKXFolderForFile(const std::string& extension);

// The paths (UTF-8) whose kind the device generation accepts, in their order; null when
// none is. The extension is taken from the last '.' of the whole path and lower-cased;
// a path without '.' is not accepted.
std::unique_ptr<std::vector<std::string>> ClassifyFiles(const std::vector<std::string>& paths, bool isV3);
// As above, for the generation the connection last identified (not V3 when none).
std::unique_ptr<std::vector<std::string>> ClassifyFiles(const std::vector<std::string>& paths,
                                                        const KXConnection& connection);
