#pragma once
// One file of the device's listing, as the page's commands hand it to a worker.
#include <cstdint>
#include <string>

namespace manage {

struct DeviceFile {
    std::string folder;    // the device folder that holds it ("datalog")
    std::string fileName;  // as the device listed it; not yet checked
    int64_t size = -1;     // bytes, as the device listed it; -1 when not known

    // Where the device keeps it: "datalog/log0001.csv.gz".
    std::string devicePath() const { return folder + "/" + fileName; }
};

} // namespace manage
