#pragma once
// The device interface over USB: every operation of USBManagerBase as commands through
// the command channel, serialised by one device mutex.
//
// Locking: every command operation holds the device mutex from its first command to its
// last reply. isConnected and getProductId read atomics and never wait. The raw task
// reads and writes (readRaw, writeRaw) run outside the device mutex, as a task's output
// must flow while the device is otherwise idle, but inside a small transport gate that
// disconnect also takes, so the transport cannot be closed and freed under them; once a
// disconnect has begun, new raw calls fail at once instead of queueing before it.
// setTransferMode and the raw-data sends (sendData, sendDataFile, command29, command2F)
// take the device mutex too, so their packets never interleave with another
// operation's.
//
// Tasks: from an accepted startTask until endTask (or a disconnect) the device belongs
// to the thread that started the task. Operations from other threads wait for its end:
// the device takes whatever arrives while a task runs as the task's answers, so a file
// sent then would feed the task and never be written. connect and disconnect do not
// wait; a disconnect ends the task.
#include "usb/CommandChannel.h"
#include "usb/USBBackendFactory.h"
#include "usb/USBManagerBase.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace update {
struct FileInfo;
}

namespace usb {

class USBManagerHost : public USBManagerBase {
public:
    // Backends come from the backend factory current at each connect.
    USBManagerHost();
    // Backends always come from `factory` (the simulated device in tests).
    explicit USBManagerHost(std::shared_ptr<USBBackendFactory> factory);
    // Releases a device that is still open; sends no disconnect request.
    ~USBManagerHost() override;

    USBManagerHost(const USBManagerHost&) = delete;
    USBManagerHost& operator=(const USBManagerHost&) = delete;

    bool loadDeviceSettings() override;
    bool connect() override;
    bool isConnected() override;
    bool disconnect() override;
    bool getDeviceSettings(kx::DeviceSettings& settings) override;
    bool answerChallenge(const std::string& challenge, std::string& answer) override;
    int getVersion(std::string& version) override;
    int getInfoText(std::string& text) override;
    bool getValue2E(uint32_t& value) override;
    bool sendDataFile(const std::string& localPath) override;
    bool putFile07(const std::string& localPath) override;
    bool uploadLocalFile(const std::string& localPath, bool enciphered) override;
    bool streamFlashLocalFile(const std::string& localPath, bool enciphered) override;
    bool getFile0B(const std::string& devicePath, const std::string& localPath) override;
    bool fileCommand0F(const std::string& devicePath) override;
    bool fileCommand10(const std::string& devicePath, const std::string& secondDevicePath) override;
    bool getMapMetaData(const std::string& devicePath, KXMapMetaData& meta) override;
    bool setMapMetaData(const std::string& ignored, const KXMapMetaData& meta) override;
    bool requestDisconnect() override;
    bool getFeatures(uint32_t& features) override;
    bool getInfoString1(std::string& text) override;
    bool getInfoString2(std::string& text) override;
    bool preUpdate(const std::string& first, const std::string& second) override;
    bool postUpdate(const std::string& first, const std::string& second) override;
    int getPartitionMd5(const std::string& partition, int size, std::string& md5) override;
    bool checkPartition(const std::string& partition, int size) override;
    int getPartitionInfo(std::string& text) override;
    bool flashPartition(const std::string& first, const std::string& second) override;
    bool sendDataFileLocked(const std::string& localPath) override;
    bool clearUpdater() override;
    bool startTask(const std::string& command) override;
    bool reboot() override;
    bool command29() override;
    bool command2F() override;
    bool getStatus(int& status) override;
    bool command1E() override;
    bool sendFile(const std::string& localPath, const std::string& devicePath) override;
    bool getFile(const std::string& localPath, const std::string& devicePath) override;
    bool deleteFile(const std::string& devicePath) override;
    bool fileCommand24(const std::string& devicePath, const std::string& secondDevicePath) override;
    bool listDirectory(const std::string& folder, std::vector<update::FileInfo2>& list) override;
    bool setTransferMode(int mode) override;
    uint16_t getProductId() override;
    bool getInfoString3(std::string& text) override;
    bool getDeviceId(std::string& text) override;
    bool sendData(const uint8_t* data, size_t length) override;
    bool uploadFile(const std::string& devicePath, const uint8_t* data, size_t length,
                    bool enciphered) override;
    bool sendFileFromMemory(const std::string& devicePath, const uint8_t* data,
                            size_t length) override;
    bool streamFlashFile(const std::string& devicePath, const uint8_t* data, size_t length,
                         bool enciphered) override;
    bool sendDataLocked(const uint8_t* data, size_t length) override;
    bool getFileWithProgress(const std::string& devicePath,
                             const PayloadConsumer& consumer) override;
    bool getFileWatched(const std::string& localPath, const std::string& devicePath, const TransferWatch& watch,
                        int* localError) override;

    // A task's output and answers, outside the command protocol (no device mutex).
    // readRaw: one transport read (bytes, 0, or a negative code); writeRaw: true when
    // every byte was written, a zero-length transfer ending a packet-sized multiple.
    int readRaw(uint8_t* buffer, int length);
    bool writeRaw(const uint8_t* data, int length);
    // Gives the device back after a task this thread started; nothing otherwise.
    void endTask();

    // The shared body of the raw-data sends: one packet of `data` under `command`
    // (enciphered bit as asked, large bit by the command's rule), the packet copy wiped,
    // the reply read and dropped. -1 without a connection, or for no data; an empty
    // payload is sent only for file contents.
    int sendRawPacket(const uint8_t* data, size_t length, uint8_t command, bool enciphered);

private:
    // The device mutex, once no task of another thread holds the device.
    std::unique_lock<std::mutex> lockDevice();
    int sendRawPacketLocked(const uint8_t* data, size_t length, uint8_t command,
                            bool enciphered, bool allowEmpty);
    // One command with an empty or prepared payload; the reply payload in `reply`.
    int exchange(uint8_t command, const std::vector<uint8_t>& request,
                 std::vector<uint8_t>& reply);
    int textReply(uint8_t command, const std::vector<uint8_t>& request, std::string& text);
    bool textCommand(uint8_t command, std::string& text);
    bool emptyCommand(uint8_t command);
    int wordReply(uint8_t command, uint32_t& value);
    bool recordThenData(uint8_t recordCommand, const update::FileInfo& record,
                        const std::string& localPath, uint8_t dataCommand, bool enciphered);
    bool recordThenMemory(uint8_t recordCommand, const std::vector<uint8_t>& recordArchive,
                          const uint8_t* data, size_t length, uint8_t dataCommand,
                          bool enciphered);

    CommandChannel channel_;
    std::mutex mutex_;  // the device mutex
    std::condition_variable taskEnded_;
    std::thread::id taskOwner_;  // under mutex_: the thread whose task holds the device
    std::atomic<uint16_t> productId_{0};
    std::shared_ptr<USBBackendFactory> factory_;  // null: the current factory
    std::atomic<bool> connected_{false};
    std::mutex transportGate_;          // taken by raw I/O and around a transport change
    std::atomic<bool> closing_{false};  // a disconnect is under way
};

} // namespace usb
