/*
 * Wraps one file descriptor as an owning handle, opened through the fd_io helpers and paired with
 * its path so that later failures can name the file. An fd_ of -1 means nothing is owned, which
 * keeps moves, close and the destructor from closing a descriptor twice.
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/linux/fd_io.h"
#include "util/utf8.h"

namespace platform {

namespace {

std::string file_error(const std::filesystem::path &path, int err) {
    // Takes kNotRegularFile as well as errno values, hence open_error_text.
    return fmt::format("Ошибка файла {}: {}", util::to_utf8_lossy(path.filename().string()),
                       open_error_text(err));
}

} // namespace

util::Result<File> File::create(const std::filesystem::path &path) {
    int fd = create_replacing(path.c_str(), 0644);
    if (fd < 0)
        return util::err(file_error(path, errno));
    return File(fd, path);
}

util::Result<File> File::open_read(const std::filesystem::path &path) {
    int fd = open_regular(path.c_str());
    if (fd < 0)
        return util::err(file_error(path, errno));
    return File(fd, path);
}

File::File(File &&other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

File &File::operator=(File &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

// A close error is lost here; calling close() first reports it.
File::~File() {
    if (fd_ >= 0)
        ::close(fd_);
}

util::Status File::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return util::err(file_error(path_, errno));
        }
        // A write may be partial: after 4096 of 10000 bytes, the loop continues with the remaining
        // 5904.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

util::Result<size_t> File::read(char *buf, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buf, size);
        // May be fewer bytes than asked; 0 is the end of the file.
        if (n >= 0)
            return static_cast<size_t>(n);
        if (errno != EINTR)
            return util::err(file_error(path_, errno));
    }
}

util::Status File::sync() {
    if (::fsync(fd_) != 0)
        return util::err(file_error(path_, errno));
    return {};
}

void File::start_writeback() {
    // Length 0 means through the end of the file. This only starts the writing, so it cannot
    // replace sync().
    if (fd_ >= 0)
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

util::Status File::close() {
    int fd = fd_;
    // Cleared first because Linux releases the descriptor even when close fails.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        return util::err(file_error(path_, errno));
    return {};
}

} // namespace platform
