#pragma once
// The owner's side of the ECU data backup (the Manage page's `ecuBackup`): it creates a
// flow on the device-ready event, hands the flow its events, and destroys it on its
// release. GUI thread.
//
// A device-ready event while a flow runs is ignored: replacing the running object
// would destroy it under its own steps and hand its remaining events to a new one.
#include "kestrix_manager/backup/EcuDataBackup.h"

#include <functional>
#include <memory>
#include <string>

namespace ecubackup {

class EcuBackupSlot {
public:
    using Factory = std::function<std::unique_ptr<EcuDataBackup>()>;
    explicit EcuBackupSlot(Factory factory);
    ~EcuBackupSlot();

    // The device-ready event; `autoBackup` is the setting "/Manage/AutoBackupECUData".
    // True when a flow started.
    bool OnDeviceConnected(bool autoBackup);
    // A flow event: Release destroys the flow, every other goes to its handler.
    void Forward(Event event, const std::string& text);
    void OnEcuBackupRelease();
    // The program is closing: a running step is told to stop and waited for; later
    // events find nothing.
    void Shutdown();

    EcuDataBackup* current() const { return backup_.get(); }

private:
    Factory factory_;
    std::unique_ptr<EcuDataBackup> backup_;
};

} // namespace ecubackup
