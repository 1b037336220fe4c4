#pragma once
// Reading text files as lists of lines. A line ends at a line feed; a carriage
// return right before the line feed belongs to the line ending (CR LF files read
// like LF files); a lone carriage return stays in its line. A final line feed
// does not start a further, empty line.
#include <cstddef>
#include <string>
#include <vector>

// Replaces lines with the lines of the file at path. Returns true when the file was
// read and held at least one byte; false otherwise, and lines is then empty.
bool LoadTextFileLines(const char* path, std::vector<std::string>& lines);

namespace kxm {

struct TailLines {
    bool read = false;           // the file was read and held at least one byte
    bool truncated = false;      // earlier lines were left out
    std::size_t shortened = 0;   // kept lines that were cut to the length limit
    std::vector<std::string> lines;
};

// The last maxLines lines of an open file, read from its end, so the cost does
// not grow with the file. Equal to the end of LoadTextFileLines' list, except
// that a kept line longer than maxLineBytes keeps only its first maxLineBytes
// bytes. The descriptor's position is not used or changed.
TailLines TailTextFileLines(int fd, std::size_t maxLines, std::size_t maxLineBytes);

} // namespace kxm
