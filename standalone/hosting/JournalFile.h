#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace yorl {

// The journal's file on disk: appended to, a line in one write, so that two processes appending
// to the same file never interleave their lines; and kept to a size by rotation, FILE becoming
// FILE.1, FILE.1 FILE.2 and so on, the oldest beyond keptFiles removed.
class JournalFile {
public:
    JournalFile(std::string path, std::uint64_t maxBytes, int keptFiles);
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    struct Appended {
        std::size_t bytesWritten = 0;  // of the line; short of it when the write failed part way
        std::string failure;           // why it was not written whole; empty when it was
        std::string rotationFailure;   // why the file could not be rotated first, if it could not
    };
    // Appends one line, rotating first when it would take a regular file past its bound (a file
    // that holds nothing yet takes a line of any length).
    Appended append(const std::string& line);
    // Ends the file's last line, cut short by a failed write, so that the next line stands alone.
    bool endCutLine();

    const std::string& path() const { return path_; }
    // FILE.n, the n-th older file of the rotated set; FILE itself for 0.
    static std::string rotatedName(const std::string& path, int n);

private:
    bool openFile(std::string& failure);
    void closeFile();
    std::string rotate();

    std::string path_;
    std::uint64_t maxBytes_;
    int keptFiles_;
    int fd_ = -1;
};

}  // namespace yorl
