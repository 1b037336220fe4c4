#pragma once
// util::FileHandler: the one owner of a C file stream for reading and writing whole
// local files. It never fails loudly: a handle without a file answers every read,
// write and size request with 0. Composite operations (ReadAll, the container
// Writes) are built on the virtual primitives, so a derived handle that replaces
// Read, Write or Size changes them too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace util {

class FileHandler {
public:
    // Opens at once; on failure the handle holds no file (see IsOpen).
    FileHandler(const std::string& path, const std::string& mode);
    virtual ~FileHandler();

    FileHandler(const FileHandler&) = delete;
    FileHandler& operator=(const FileHandler&) = delete;

    // Closes a held file first, then opens. Returns 0 on success, else the error
    // number of the failed open (the handle then holds no file).
    virtual int Open(const char* path, const char* mode);
    virtual void Close();

    // One fread of count elements of size bytes; the number of whole elements read.
    virtual std::size_t Read(void* buffer, std::size_t size, std::size_t count);
    // Sizes target to the file's length and reads that many bytes from the current
    // position in one read: 1 when all were read, else 0. Without a file, or when
    // the length cannot be measured, returns 0 and leaves target untouched.
    virtual std::size_t ReadAll(std::string& target);
    virtual std::size_t ReadAll(std::vector<char>& target);

    // One fwrite of all bytes: 1 when all were written, else 0 (also for no file,
    // null data or length 0).
    virtual std::size_t Write(const char* data, std::size_t length);
    virtual std::size_t Write(const std::string& text);
    virtual std::size_t Write(const std::vector<char>& bytes);

    // The file's length in bytes (64-bit, so files of 2 GiB and more measure
    // correctly); the position is the same afterwards. 0 without a file, -1 when
    // the stream cannot be measured (it cannot seek).
    virtual std::int64_t Size();

    virtual bool IsOpen();
    virtual bool IsClosed();
    // The held stream or null; the handle still owns it.
    virtual std::FILE* GetFile();

private:
    std::FILE* file_ = nullptr;
};

} // namespace util
