#pragma once
// The program's settings as the update workers see them, kept in memory: booleans are
// "1" or "0", numbers their decimal text.
#include "kestrix_manager/update/FirmwareChannel.h"

#include <map>
#include <string>

namespace kxtest {

class MemoryUpdateSettings : public update::UpdateSettings {
public:
    std::map<std::string, std::string> values;
    bool readBool(const std::string& key, bool d) override { return values.count(key) ? values[key] == "1" : d; }
    int readInt(const std::string& key, int d) override { return values.count(key) ? std::stoi(values[key]) : d; }
    std::string readString(const std::string& key, const std::string& d) override {
        return values.count(key) ? values[key] : d;
    }
    void writeInt(const std::string& key, int value) override { values[key] = std::to_string(value); }
    void deleteGroup(const std::string& group) override {
        for (auto it = values.begin(); it != values.end();)
            it = it->first.rfind(group + "/", 0) == 0 ? values.erase(it) : std::next(it);
    }
    void flush() override {}
};

} // namespace kxtest
