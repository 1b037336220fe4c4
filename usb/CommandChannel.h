#pragma once
// The command layer between the device interface and the transport: a command code
// and a payload become one packet, the reply's payload comes back with one result:
//    0  the request went out and a well-formed reply with the expected command came
//    1  the reply was well-formed but carried another command byte
//   -1  no communicator, an unreadable local file, a malformed reply, or a large
//       reply whose spool file failed
//   other negative: the transport's result (-116 time-out, -5 device gone, ...)
// An expected command of 0 accepts any reply command.
//
// A large reply's payload reaches the caller like any other: read from its spool
// file (which is removed afterwards), or moved into place by receiveFile.
//
// No lock of its own: the device interface holds its mutex around each operation.
#include "usb/PacketFramer.h"
#include "usb/SpoolFile.h"
#include "usb/USBCommunicator.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class KXMapMetaData;
namespace kx {
class DeviceSettings;
}
namespace update {
struct FileInfo;
struct FileInfo2;
}

namespace usb {

class CommandChannel {
public:
    CommandChannel();
    ~CommandChannel();
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;

    // The transport of the current connection (null while not connected).
    USBCommunicator* communicator() const { return communicator_.get(); }
    void setCommunicator(std::unique_ptr<USBCommunicator> communicator);
    std::unique_ptr<USBCommunicator> releaseCommunicator();
    PacketFramer& framer() { return framer_; }

    // Frames the stream's whole contents as one packet and sends it; no reply is read.
    int send(std::istream& request, uint8_t command, bool enciphered);
    // The same for a payload in memory (the raw-data packet). The payload is sent
    // from where it is; the few bytes staged around it are overwritten with zeros.
    int sendMemory(const uint8_t* data, size_t size, uint8_t command, bool enciphered);
    // Reads one reply and puts its payload into `reply` (emptied first).
    int receive(std::stringstream& reply, uint8_t expectedCommand);
    // The same into a byte vector (emptied first).
    int receiveBytes(std::vector<uint8_t>& payload, uint8_t expectedCommand);
    // send, then receive when the send returned 0.
    int transact(std::istream& request, uint8_t command, std::stringstream& reply,
                 uint8_t expectedCommand, bool enciphered);

    // The whole contents of a local file as one packet, then its reply (expected
    // command 1) thrown away. An empty file is sent as an empty payload.
    int sendFile(const std::string& localPath, uint8_t command, bool enciphered);
    // One command whose payload is an archive holding the local path as text; the
    // reply's payload becomes the local file. True when the reply arrived and the
    // file holds its payload (an empty payload gives an empty file). On a failed
    // exchange the local file is left as it was.
    bool receiveFile(const std::string& localPath, uint8_t command);
    // The same with `requestText` in the request in place of the local path (the device
    // interface names the device file there), and the reply's arrival told to `watch`,
    // when given (see USBCommunicator); a stopped reply leaves no local file. When it
    // fails on this computer's side (the reply or the file could not be stored),
    // `localError`, when given, receives the error (errno); else 0.
    bool receiveFile(const std::string& localPath, uint8_t command, const std::string& requestText,
                     const USBCommunicator::ReceiveWatch& watch = {}, int* localError = nullptr);

    // The request operations: an archive of one object out, and, for those that name
    // one, an archive of one object back. Out-parameters change only when the whole
    // reply was read; a reply archive that cannot be read throws archive_error.
    int requestText(uint8_t command, const std::string& text, uint8_t expectedCommand);
    int requestTextReplyFileList(uint8_t command, const std::string& text,
                                 std::vector<update::FileInfo2>& list, uint8_t expectedCommand);
    int requestMapMetaData(uint8_t command, const KXMapMetaData& meta, uint8_t expectedCommand);
    int requestDeviceSettings(uint8_t command, kx::DeviceSettings& settings,
                              uint8_t expectedCommand);
    int requestFileInfo2(uint8_t command, const update::FileInfo2& info, uint8_t expectedCommand);
    int requestFileInfo2ReplyFileInfo2(uint8_t command, const update::FileInfo2& info,
                                       update::FileInfo2& reply, uint8_t expectedCommand);
    int requestFileInfo(uint8_t command, const update::FileInfo& info, uint8_t expectedCommand);
    int requestFileInfoReplyFileInfo(uint8_t command, const update::FileInfo& info,
                                     update::FileInfo& reply, uint8_t expectedCommand);
    int requestFileInfoReplyMapMetaData(uint8_t command, const update::FileInfo& info,
                                        KXMapMetaData& reply, uint8_t expectedCommand);

    // Sends `request` as one packet and reads the reply payload into `payload`.
    int exchangeBytes(uint8_t command, const std::vector<uint8_t>& request,
                      std::vector<uint8_t>& payload, uint8_t expectedCommand);

private:
    // Resets the framer for a request and sets mode, command and flag bits.
    void prepare(uint8_t command, uint64_t payloadSize, bool enciphered);
    int sendPacket(const uint8_t* data, size_t size, uint8_t command, bool enciphered);
    // One reply: 0 with the packet in `packet` and, for a large reply, the payload
    // in spool_; else the failure.
    int receivePacket(std::vector<uint8_t>& packet);
    int checkCommand(uint8_t expectedCommand) const;

    PacketFramer framer_;
    std::unique_ptr<USBCommunicator> communicator_;
    SpoolFile spool_;  // the last large reply's payload until it is taken
};

} // namespace usb
