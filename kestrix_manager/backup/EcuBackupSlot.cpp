#include "kestrix_manager/backup/EcuBackupSlot.h"

namespace ecubackup {

EcuBackupSlot::EcuBackupSlot(Factory factory) : factory_(std::move(factory)) {}

EcuBackupSlot::~EcuBackupSlot() { Shutdown(); }

bool EcuBackupSlot::OnDeviceConnected(bool autoBackup) {
    if (!autoBackup)
        return false;
    if (backup_ && backup_->Active())
        return false;
    // An idle object (its device did not qualify) is replaced.
    backup_ = factory_();
    return backup_ && backup_->Start();
}

void EcuBackupSlot::Forward(Event event, const std::string& text) {
    if (event == Event::Release) {
        OnEcuBackupRelease();
        return;
    }
    if (backup_)
        backup_->Handle(event, text);
}

void EcuBackupSlot::OnEcuBackupRelease() {
    // Only a released flow goes: a late release cannot take a newer flow with it.
    if (backup_ && backup_->state() == State::Released)
        backup_.reset();
}

void EcuBackupSlot::Shutdown() {
    if (!backup_)
        return;
    backup_->Stop();
    backup_.reset();
}

} // namespace ecubackup
