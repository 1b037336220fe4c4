#pragma once
// The device interface: everything the rest of the program can ask of the Kestrix.
// The slot order is fixed; implementations and fakes keep it.
//
// Results: a bool is true only when every command of the operation got the expected
// reply; int results are 0 on success and the command channel's code otherwise
// (1 another reply command, -1 not connected or malformed reply, -116 time-out,
// -5 device gone), except getInfoText, which gives 1 on success.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kx {
class DeviceSettings;
}
namespace update {
struct FileInfo2;
}
class KXMapMetaData;

namespace usb {

// Receives the whole contents of a file fetched into memory: once, with a null pointer
// and 0 for an empty file. The bytes are wiped after the call.
using PayloadConsumer = std::function<void(const uint8_t* data, size_t length)>;

class USBManagerBase {
public:
    virtual ~USBManagerBase() = default;

    virtual bool loadDeviceSettings() = 0;
    virtual bool connect() = 0;
    virtual bool isConnected() = 0;
    virtual bool disconnect() = 0;
    virtual bool getDeviceSettings(kx::DeviceSettings& settings) = 0;
    virtual bool answerChallenge(const std::string& challenge, std::string& answer) = 0;
    virtual int getVersion(std::string& version) = 0;
    virtual int getInfoText(std::string& text) = 0;
    virtual bool getValue2E(uint32_t& value) = 0;
    virtual bool sendDataFile(const std::string& localPath) = 0;
    virtual bool putFile07(const std::string& localPath) = 0;
    virtual bool uploadLocalFile(const std::string& localPath, bool enciphered) = 0;
    virtual bool streamFlashLocalFile(const std::string& localPath, bool enciphered) = 0;
    virtual bool getFile0B(const std::string& devicePath, const std::string& localPath) = 0;
    virtual bool fileCommand0F(const std::string& devicePath) = 0;
    virtual bool fileCommand10(const std::string& devicePath, const std::string& secondDevicePath) = 0;
    virtual bool getMapMetaData(const std::string& devicePath, KXMapMetaData& meta) = 0;
    virtual bool setMapMetaData(const std::string& ignored, const KXMapMetaData& meta) = 0;
    virtual bool requestDisconnect() = 0;
    virtual bool getFeatures(uint32_t& features) = 0;
    virtual bool getInfoString1(std::string& text) = 0;
    virtual bool getInfoString2(std::string& text) = 0;
    virtual bool preUpdate(const std::string& first, const std::string& second) = 0;
    virtual bool postUpdate(const std::string& first, const std::string& second) = 0;
    virtual int getPartitionMd5(const std::string& partition, int size, std::string& md5) = 0;
    virtual bool checkPartition(const std::string& partition, int size) = 0;
    virtual int getPartitionInfo(std::string& text) = 0;
    virtual bool flashPartition(const std::string& first, const std::string& second) = 0;
    virtual bool sendDataFileLocked(const std::string& localPath) = 0;
    virtual bool clearUpdater() = 0;
    virtual bool startTask(const std::string& command) = 0;
    virtual bool reboot() = 0;
    virtual bool command29() = 0;
    virtual bool command2F() = 0;
    virtual bool getStatus(int& status) = 0;
    virtual bool command1E() = 0;
    virtual bool sendFile(const std::string& localPath, const std::string& devicePath) = 0;
    virtual bool getFile(const std::string& localPath, const std::string& devicePath) = 0;
    virtual bool deleteFile(const std::string& devicePath) = 0;
    virtual bool fileCommand24(const std::string& devicePath, const std::string& secondDevicePath) = 0;
    virtual bool listDirectory(const std::string& folder, std::vector<update::FileInfo2>& list) = 0;
    virtual bool setTransferMode(int mode) = 0;
    virtual uint16_t getProductId() = 0;
    virtual bool getInfoString3(std::string& text) = 0;
    virtual bool getDeviceId(std::string& text) = 0;
    virtual bool sendData(const uint8_t* data, size_t length) = 0;
    virtual bool uploadFile(const std::string& devicePath, const uint8_t* data, size_t length,
                            bool enciphered) = 0;
    virtual bool sendFileFromMemory(const std::string& devicePath, const uint8_t* data,
                                    size_t length) = 0;
    virtual bool streamFlashFile(const std::string& devicePath, const uint8_t* data, size_t length,
                                 bool enciphered) = 0;
    virtual bool sendDataLocked(const uint8_t* data, size_t length) = 0;
    virtual bool getFileWithProgress(const std::string& devicePath,
                                     const PayloadConsumer& consumer) = 0;

    // getFile told the progress of the transfer: (bytes received, bytes of the whole
    // reply), every batch; false stops the transfer and the call fails with no local file.
    // A failure of this computer's side (the file could not be stored) leaves its error
    // (errno) in `localError`, when given; else 0 there.
    using TransferWatch = std::function<bool(uint64_t received, uint64_t total)>;
    virtual bool getFileWatched(const std::string& localPath, const std::string& devicePath,
                                const TransferWatch& watch, int* localError) = 0;
};

} // namespace usb
