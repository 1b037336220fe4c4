/*
 * Frames command packets for a device and exchanges them over a USBCommunicator the channel owns.
 * Each outgoing packet is a framer header, the payload, and a trailer holding a CRC-32 over header
 * and payload, most significant byte first. Payloads in memory go out as three segments without
 * being joined, and files stream from disk through a fill callback. Replies come back through
 * receivePacket, either in the packet vector or in spool_, a file the communicator wrote, and the
 * payload is found with framer_.locatePayload. framer_ is shared state: prepare refills it before
 * each send, and checkCommand reads its command afterwards. Results are -1 for failure, 0 for
 * success and 1 for a reply with the wrong command.
 */
#include "usb/CommandChannel.h"

#include "Util/FileHandler.h"
#include "Util/PartFile.h"
#include "Util/Security/SecureBuffer.h"
#include "pkg/CRC32Checksummer.h"
#include "usb/records/RecordArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>

namespace usb {

namespace {

// Reads a whole spool file into `out`; false when it cannot be read completely.
bool readSpool(const std::string& path, std::vector<uint8_t>& out) {
    util::FileHandler file(path, "rb");
    if (!file.IsOpen())
        return false;
    const int64_t size = file.Size();
    if (size < 0)
        return false;
    out.resize(static_cast<size_t>(size));
    // A zero-size file counts as read without calling Read, since an empty vector may have no data
    // pointer.
    return size == 0 || file.Read(out.data(), 1, out.size()) == out.size();
}

} // namespace

CommandChannel::CommandChannel() = default;

// The communicator goes first: its backends release a device that is still open.
CommandChannel::~CommandChannel() { communicator_.reset(); }

void CommandChannel::setCommunicator(std::unique_ptr<USBCommunicator> communicator) {
    communicator_ = std::move(communicator);
}

// After the release the channel holds no communicator, so each send and receive returns -1 or
// false until a new one is set.
std::unique_ptr<USBCommunicator> CommandChannel::releaseCommunicator() {
    return std::move(communicator_);
}

// The framer is reset first so that flags and fields of the previous packet do not carry over.
// Callers must have checked that communicator_ is set, because modeByte is called on it.
void CommandChannel::prepare(uint8_t command, uint64_t payloadSize, bool enciphered) {
    framer_.reset();
    framer_.command = command;
    framer_.mode = communicator_->modeByte();
    if (PacketFramer::isLargeRequest(command, payloadSize))
        framer_.flags |= PacketFramer::kFlagLarge;
    if (enciphered)
        framer_.flags |= PacketFramer::kFlagEnciphered;
}

// Returns -1 when there is no communicator, when the framer reports an error, when data is null
// with a non-zero size, or when the payload plus trailer would not fit the 32-bit length.
// Otherwise it returns the communicator's send result.
int CommandChannel::sendPacket(const uint8_t* data, size_t size, uint8_t command, bool enciphered) {
    if (!communicator_)
        return -1;
    prepare(command, size, enciphered);
    // The framer's header and the trailer around the caller's payload: the packet is
    // never copied whole (a data command may carry hundreds of megabytes).
    if ((framer_.flags & PacketFramer::kFlagError) || (!data && size != 0) ||
        size > std::numeric_limits<uint32_t>::max() - PacketFramer::kTrailerSize)
        return -1;
    // The length field counts the payload and the trailer but not the header.
    framer_.length = static_cast<uint32_t>(size + PacketFramer::kTrailerSize);
    std::vector<uint8_t> header;
    framer_.prependHeader(header);
    // The checksum is chained: it starts on the header, and the payload continues from the
    // header's value, so the device checks both as one run of bytes.
    uint32_t crc = pkg::CRC32Checksummer::update(pkg::CRC32Checksummer::kInitial, header.data(),
                                                 header.size());
    crc = pkg::CRC32Checksummer::update(crc, data, size);
    const uint8_t trailer[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8),
                                uint8_t(crc)};
    const USBCommunicator::Segment parts[3] = {
        {header.data(), header.size()}, {data, size}, {trailer, sizeof trailer}};
    return communicator_->send(parts, 3);
}

int CommandChannel::send(std::istream& request, uint8_t command, bool enciphered) {
    if (!communicator_)
        return -1;
    // clear() comes before seekg because a stream left at end-of-file would ignore the seek. The
    // whole request is then copied into memory from its first byte.
    request.clear();
    request.seekg(0, std::ios::beg);
    std::vector<uint8_t> payload((std::istreambuf_iterator<char>(request)),
                                 std::istreambuf_iterator<char>());
    return sendPacket(payload.data(), payload.size(), command, enciphered);
}

int CommandChannel::sendMemory(const uint8_t* data, size_t size, uint8_t command,
                               bool enciphered) {
    return sendPacket(data, size, command, enciphered);
}

int CommandChannel::receivePacket(std::vector<uint8_t>& packet) {
    if (!communicator_)
        return -1;
    // The spool is reset before receiving so an earlier reply's file is never taken for this one.
    // It is reset again on failure so a partial spool does not linger.
    spool_.reset();
    int rc = communicator_->receive(spool_, packet);
    if (rc != 0)
        spool_.reset();
    return rc;
}

int CommandChannel::checkCommand(uint8_t expectedCommand) const {
    // An expected command of 0 accepts any reply.
    return expectedCommand != 0 && framer_.command != expectedCommand ? 1 : 0;
}

// Returns the receive code, -1 when the framing is bad or the spool cannot be read, and otherwise
// checkCommand's 0 or 1. The payload comes from the spool file when the reply was spooled, or else
// from the slice of the packet that the framer located.
int CommandChannel::receiveBytes(std::vector<uint8_t>& payload, uint8_t expectedCommand) {
    payload.clear();
    std::vector<uint8_t> packet;
    // Replies may carry file contents (a diagnostic archive); this copy is wiped.
    struct WipeOnExit {
        std::vector<uint8_t>& bytes;
        // The wipe runs on every return path, including the early failures.
        ~WipeOnExit() { Util::Security::Wipe(bytes.data(), bytes.size()); }
    } wipe{packet};
    int rc = receivePacket(packet);
    if (rc != 0)
        return rc;
    size_t offset = 0;
    size_t size = 0;
    if (!framer_.locatePayload(packet, offset, size)) {
        // The spool is dropped on a framing failure so that no reply file is left on disk.
        spool_.reset();
        return -1;
    }
    if (!spool_.empty()) {
        bool ok = readSpool(spool_.path(), payload);
        spool_.reset();
        if (!ok) {
            payload.clear();
            return -1;
        }
    } else {
        payload.assign(packet.begin() + static_cast<long>(offset),
                       packet.begin() + static_cast<long>(offset + size));
    }
    return checkCommand(expectedCommand);
}

int CommandChannel::receive(std::stringstream& reply, uint8_t expectedCommand) {
    reply.str(std::string());
    reply.clear();
    std::vector<uint8_t> payload;
    int rc = receiveBytes(payload, expectedCommand);
    // A reply with the wrong command (1) is still written out, so the caller can inspect what came
    // back.
    if (rc == 0 || rc == 1)
        reply.write(reinterpret_cast<const char*>(payload.data()),
                    static_cast<std::streamsize>(payload.size()));
    return rc;
}

int CommandChannel::transact(std::istream& request, uint8_t command, std::stringstream& reply,
                             uint8_t expectedCommand, bool enciphered) {
    // The reply is read only after a send that returned 0.
    int rc = send(request, command, enciphered);
    if (rc != 0)
        return rc;
    return receive(reply, expectedCommand);
}

// Directories, unopenable files and files too large for the 32-bit length with its trailer are
// refused with -1. After the send, the device's reply must carry command 1, and its payload is
// thrown away.
int CommandChannel::sendFile(const std::string& localPath, uint8_t command, bool enciphered) {
    if (!communicator_)
        return -1;
    std::error_code ec;
    if (std::filesystem::is_directory(localPath, ec))
        return -1;
    util::FileHandler file(localPath, "rb");
    if (!file.IsOpen())
        return -1;
    const int64_t size = file.Size();
    if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max() -
                                                      PacketFramer::kTrailerSize)
        return -1;
    // The file streams from disk chunk by chunk, its checksum taken on the way, so a
    // firmware image of any size never has to fit in memory. A file that shrinks
    // while it is sent fails the send.
    std::vector<char> buffer(1 << 20);
    // The buffer is installed before any read, which stdio requires. It holds file contents, so it
    // is wiped once the send is over.
    std::setvbuf(file.GetFile(), buffer.data(), _IOFBF, buffer.size());
    prepare(command, static_cast<uint64_t>(size), enciphered);
    framer_.length = static_cast<uint32_t>(size + PacketFramer::kTrailerSize);
    std::vector<uint8_t> header;
    framer_.prependHeader(header);
    uint32_t crc = pkg::CRC32Checksummer::update(pkg::CRC32Checksummer::kInitial, header.data(),
                                                 header.size());
    uint8_t trailer[PacketFramer::kTrailerSize] = {};
    // The stream is split into byte ranges: [0, header) is the header, [header, fileEnd) the file
    // and [fileEnd, total) the trailer. For example, a 12-byte header and a 100-byte file give
    // fileEnd 112 and total 112 plus the trailer.
    const uint64_t fileEnd = header.size() + static_cast<uint64_t>(size);
    const uint64_t total = fileEnd + sizeof trailer;
    uint64_t pos = 0;
    int rc = communicator_->send(total, [&](uint8_t* out, size_t n) {
        // A single request for n bytes may cross from one range into the next, so the loop keeps
        // filling until n is used up. It returns false as soon as the file gives fewer bytes than
        // asked.
        while (n > 0) {
            size_t k = 0;
            if (pos < header.size()) {
                k = std::min<uint64_t>(n, header.size() - pos);
                std::memcpy(out, header.data() + pos, k);
            } else if (pos < fileEnd) {
                k = static_cast<size_t>(std::min<uint64_t>(n, fileEnd - pos));
                if (file.Read(out, 1, k) != k)
                    return false;
                crc = pkg::CRC32Checksummer::update(crc, out, k);
            } else {
                // This relies on the callback being called in order from the start. pos first
                // reaches fileEnd only after every file byte has gone through the checksum, and
                // later calls that start inside the trailer find it already filled.
                if (pos == fileEnd) {  // the checksum is complete once the file is through
                    trailer[0] = uint8_t(crc >> 24);
                    trailer[1] = uint8_t(crc >> 16);
                    trailer[2] = uint8_t(crc >> 8);
                    trailer[3] = uint8_t(crc);
                }
                k = std::min<uint64_t>(n, total - pos);
                std::memcpy(out, trailer + (pos - fileEnd), k);
            }
            out += k;
            n -= k;
            pos += k;
        }
        return true;
    });
    // The file is closed and the buffer wiped before rc is checked, so both happen on a failed
    // send too.
    file.Close();
    Util::Security::Wipe(buffer.data(), buffer.size());
    if (rc != 0)
        return rc;
    std::vector<uint8_t> discarded;
    return receiveBytes(discarded, 1);
}

bool CommandChannel::receiveFile(const std::string& localPath, uint8_t command) {
    // This overload sends the local path itself as the request text.
    return receiveFile(localPath, command, localPath);
}

bool CommandChannel::receiveFile(const std::string& localPath, uint8_t command,
                                 const std::string& requestText,
                                 const USBCommunicator::ReceiveWatch& watch, int* localError) {
    if (localError)
        *localError = 0;
    // A failure of this computer's side: what the caller tells the user.
    auto stored = [localError](bool ok) {
        if (!ok && localError)
            *localError = errno ? errno : EIO;
        return ok;
    };
    if (!communicator_)
        return false;
    const std::vector<uint8_t> request = archive::WriteArchive(requestText);
    if (sendPacket(request.data(), request.size(), command, false) != 0)
        return false;
    std::vector<uint8_t> packet;
    // The watch applies only to this one receive and is removed right after, whatever the result.
    communicator_->setReceiveWatch(watch);
    const int received = receivePacket(packet);
    communicator_->setReceiveWatch({});
    if (received != 0) {
        if (localError)
            *localError = communicator_->lastSpoolError();
        return false;
    }
    size_t offset = 0;
    size_t size = 0;
    // The reply must carry command 1. On any mismatch or bad framing the spool is dropped, so no
    // reply file is left behind.
    if (!framer_.locatePayload(packet, offset, size) || checkCommand(1) != 0) {
        spool_.reset();
        return false;
    }
    errno = 0;
    if (!spool_.empty())
        return stored(spool_.moveTo(localPath));
    // Placed as a spooled reply is: whole or not at all, not synced.
    return stored(util::PlaceFile(localPath, packet.data() + offset, size, std::nullopt, util::PartFile::Sync::None));
}

int CommandChannel::exchangeBytes(uint8_t command, const std::vector<uint8_t>& request,
                                  std::vector<uint8_t>& payload, uint8_t expectedCommand) {
    payload.clear();
    int rc = sendPacket(request.data(), request.size(), command, false);
    if (rc != 0)
        return rc;
    return receiveBytes(payload, expectedCommand);
}

namespace {

// Archives the request, then throws away the reply's payload, keeping only the result code.
template <class Request>
int requestOnly(CommandChannel& channel, uint8_t command, const Request& request,
                uint8_t expectedCommand) {
    std::vector<uint8_t> payload;
    return channel.exchangeBytes(command, archive::WriteArchive(request), payload,
                                 expectedCommand);
}

template <class Request, class Reply>
int requestReply(CommandChannel& channel, uint8_t command, const Request& request, Reply& reply,
                 uint8_t expectedCommand) {
    std::vector<uint8_t> payload;
    int rc = channel.exchangeBytes(command, archive::WriteArchive(request), payload,
                                   expectedCommand);
    if (rc == 0)
        archive::ReadArchive(payload, reply);  // throws archive_error; reply kept on failure
    return rc;
}

} // namespace

int CommandChannel::requestText(uint8_t command, const std::string& text, uint8_t expectedCommand) {
    // Each typed helper archives its argument and sends it through exchangeBytes unenciphered.
    return requestOnly(*this, command, text, expectedCommand);
}

int CommandChannel::requestTextReplyFileList(uint8_t command, const std::string& text,
                                             std::vector<update::FileInfo2>& list,
                                             uint8_t expectedCommand) {
    return requestReply(*this, command, text, list, expectedCommand);
}

int CommandChannel::requestMapMetaData(uint8_t command, const KXMapMetaData& meta,
                                       uint8_t expectedCommand) {
    return requestOnly(*this, command, meta, expectedCommand);
}

int CommandChannel::requestDeviceSettings(uint8_t command, kx::DeviceSettings& settings,
                                          uint8_t expectedCommand) {
    std::vector<uint8_t> payload;
    // The request body is empty. A settings reply is parsed only when the code is 0, so a
    // mismatched reply (1) leaves the settings untouched.
    int rc = exchangeBytes(command, {}, payload, expectedCommand);
    if (rc == 0)
        archive::ReadArchive(payload, settings);
    return rc;
}

int CommandChannel::requestFileInfo2(uint8_t command, const update::FileInfo2& info,
                                     uint8_t expectedCommand) {
    return requestOnly(*this, command, info, expectedCommand);
}

int CommandChannel::requestFileInfo2ReplyFileInfo2(uint8_t command, const update::FileInfo2& info,
                                                   update::FileInfo2& reply,
                                                   uint8_t expectedCommand) {
    return requestReply(*this, command, info, reply, expectedCommand);
}

int CommandChannel::requestFileInfo(uint8_t command, const update::FileInfo& info,
                                    uint8_t expectedCommand) {
    return requestOnly(*this, command, info, expectedCommand);
}

int CommandChannel::requestFileInfoReplyFileInfo(uint8_t command, const update::FileInfo& info,
                                                 update::FileInfo& reply,
                                                 uint8_t expectedCommand) {
    return requestReply(*this, command, info, reply, expectedCommand);
}

int CommandChannel::requestFileInfoReplyMapMetaData(uint8_t command,
                                                    const update::FileInfo& info,
                                                    KXMapMetaData& reply,
                                                    uint8_t expectedCommand) {
    return requestReply(*this, command, info, reply, expectedCommand);
}

} // namespace usb
