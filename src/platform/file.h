#pragma once
// A file opened for streaming writes or reads; the descriptor is closed when it goes away.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace platform {

class File {
  public:
    // A new file for writing (0644) in place of whatever lies at the name: a link, a FIFO, a
    // device or an older file is removed as itself, never opened or written through.
    static util::Result<File> create(const std::filesystem::path &path);
    // A regular file for reading (a link to one is followed); anything else is refused without
    // waiting on it. Others may keep reading, writing and deleting it meanwhile.
    static util::Result<File> open_read(const std::filesystem::path &path);

    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    util::Status write_all(std::string_view bytes);
    // Bytes read into `buf`, 0 at the end of the file.
    util::Result<size_t> read(char *buf, size_t size);
    // Flushes the written data to the storage device.
    util::Status sync();
    // Starts writing the data to the storage device and returns without waiting for it (a hint:
    // nothing is promised until sync or a file-system flush).
    void start_writeback();
    util::Status close();

  private:
    File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

} // namespace platform
