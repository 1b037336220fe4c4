/*
 * Provides two EcuBackupRecords implementations for tests, both keyed by strings. MemoryRecords
 * keeps a std::map behind a mutex. RecordsOnDisk holds no state but two paths: every call loads
 * the whole file, and every change stores the whole map again. Both return empty strings for
 * missing keys and do prefix lookups in sorted key order.
 */
#pragma once
// The backup's settings for tests: kept in memory, or in a file written whole through a
// part file as the settings file is, so that what a killed process wrote is there for
// the next one.
#include "kestrix_manager/backup/EcuBackupDeviceSteps.h"
#include "Util/PartFile.h"

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

using ecubackup::EcuBackupRecords;

// Every override locks the mutex. storage and values are public so tests can set the storage path
// and read or seed records directly.
class MemoryRecords : public EcuBackupRecords {
public:
    std::string StoragePath() override { return storage; }
    std::string Read(const std::string& key) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A missing key and a key stored with an empty value both give an empty string.
        return values.count(key) ? values[key] : std::string();
    }
    bool WriteAndFlush(const std::string& key, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex);
        values[key] = value;
        return true;
    }
    bool WriteAllAndFlush(const std::vector<std::pair<std::string, std::string>>& all) override {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [key, value] : all)
            values[key] = value;
        return true;
    }
    bool RemoveAndFlush(const std::string& key) override {
        std::lock_guard<std::mutex> lock(mutex);
        values.erase(key);
        return true;
    }
    std::vector<std::string> KeysWithPrefix(const std::string& prefix) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> keys;
        for (const auto& [key, value] : values)
            if (key.rfind(prefix, 0) == 0)
                keys.push_back(key);
        return keys;
    }
    std::string storage;
    std::map<std::string, std::string> values;
    std::mutex mutex;
};

// The records in a file of "key<TAB>value" lines.
class RecordsOnDisk : public EcuBackupRecords {
public:
    RecordsOnDisk(std::string file, std::string storagePath) : file_(std::move(file)), storage_(std::move(storagePath)) {}
    std::string StoragePath() override { return storage_; }
    std::string Read(const std::string& key) override {
        // Nothing is cached, so every call sees what any earlier writer, another instance
        // included, stored in the file.
        const auto all = Load();
        return all.count(key) ? all.at(key) : std::string();
    }
    bool WriteAndFlush(const std::string& key, const std::string& value) override {
        auto all = Load();
        all[key] = value;
        return Store(all);
    }
    bool WriteAllAndFlush(const std::vector<std::pair<std::string, std::string>>& values) override {
        auto all = Load();
        for (const auto& [key, value] : values)
            all[key] = value;
        return Store(all);
    }
    bool RemoveAndFlush(const std::string& key) override {
        auto all = Load();
        all.erase(key);
        return Store(all);
    }
    std::vector<std::string> KeysWithPrefix(const std::string& prefix) override {
        std::vector<std::string> keys;
        for (const auto& [key, value] : Load())
            if (key.rfind(prefix, 0) == 0)
                keys.push_back(key);
        return keys;
    }

private:
    std::map<std::string, std::string> Load() const {
        std::map<std::string, std::string> out;
        std::ifstream in(file_);
        std::string key, value;
        // Each record is split at its first tab, with the value running to the newline. For
        // example, "a\tb\nc\td\n" gives {a: b, c: d}. A missing file gives an empty map, and a
        // repeated key keeps its last value.
        while (std::getline(in, key, '\t') && std::getline(in, value))
            out[key] = value;
        return out;
    }
    bool Store(const std::map<std::string, std::string>& all) const {
        std::string text;
        // Records come out in map order, sorted by key, one per line.
        for (const auto& [key, value] : all)
            text += key + "\t" + value + "\n";
        // The result of PlaceFile is returned as is. The file is created with mode 0600.
        return util::PlaceFile(file_, text.data(), text.size(), 0600);
    }
    std::string file_;
    std::string storage_;
};

} // namespace kxtest
