#pragma once
// One file of the device's listing, as the page's commands hand it to a worker.
#include <string>

namespace manage {

struct DeviceFile {
    std::string folder;    // the device folder that holds it ("datalog")
    std::string fileName;  // as the device listed it; not yet checked

    // Where the device keeps it: "datalog/log0001.csv.gz".
    std::string devicePath() const { return folder + "/" + fileName; }
};

} // namespace manage
