// Folders and file operations on Linux (POSIX). Every descriptor is opened O_CLOEXEC.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/unique_fd.h"
#include "util/utf8.h"

namespace platform {

namespace {

using Fd = UniqueFd;

// Deeper extracted trees are refused (each level holds a descriptor while below it).
constexpr int kMaxSweepDepth = 200;

// An absolute path from the environment variable, else nothing (XDG: relative values are invalid).
std::optional<fs::path> env_abs_path(const char *name) {
    // Unset, empty, relative and non-UTF-8 values all count as absent, so callers go on to their
    // fallback.
    auto v = env_text(name);
    if (!v || v->empty())
        return std::nullopt;
    fs::path p(*v);
    if (!p.is_absolute())
        return std::nullopt;
    return p;
}

std::string file_error(const fs::path &path, int err) {
    return fmt::format("Ошибка файла {}: {}", util::to_utf8_lossy(path.string()),
                       open_error_text(err));
}

// The sweep of one open folder; the first errno met (0 when all went), `where` its entry.
int sweep_below(int dir, const fs::path &shown, int depth, SweptLinks links, fs::path &where) {
    if (depth > kMaxSweepDepth) {
        where = shown;
        return ENAMETOOLONG;
    }
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!d) {
        where = shown;
        int e = errno;
        if (copy >= 0)
            ::close(copy);
        return e;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent *de = ::readdir(d)) {
        std::string_view n = de->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    const int read_error = errno;
    ::closedir(d);
    if (read_error) {
        where = shown;
        return read_error;
    }
    for (const auto &name : names) {
        where = shown / name;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        const mode_t perms = st.st_mode & 0777;
        if (S_ISDIR(st.st_mode)) {
            // The mode is set on the name, which is a real folder of our private tree.
            if (::fchmodat(dir, name.c_str(), perms | S_IRWXU, 0) != 0)
                return errno;
            Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok())
                return errno;
            if (int e = sweep_below(sub.get(), shown / name, depth + 1, links, where))
                return e;
        } else if (S_ISREG(st.st_mode)) {
            if ((st.st_mode & 07777) != (perms | S_IRUSR) &&
                ::fchmodat(dir, name.c_str(), perms | S_IRUSR, 0) != 0)
                return errno;
        } else if (S_ISLNK(st.st_mode) && links == SweptLinks::Keep) {
            continue;
        } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return errno; // a link, a FIFO, a socket or a device: removed as itself
        }
    }
    return 0;
}

} // namespace

int create_replacing(const char *path, mode_t mode) {
    // O_EXCL never follows a link and never opens what is there; a name that keeps coming back
    // (someone racing us) is given up after a few rounds.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        struct stat st {};
        if (::lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (::unlink(path) != 0 && errno != ENOENT)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

int open_regular(const char *path) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
    Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok())
        return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = kNotRegularFile;
        return -1;
    }
    return fd.release();
}

std::string open_error_text(int err) {
    return err == kNotRegularFile ? "это не обычный файл" : error_text(err);
}

std::optional<std::string> env_text(const char *name) {
    const char *v = std::getenv(name);
    if (!v)
        return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer from
    // getenv.
    std::string s(v);
    if (!util::is_valid_utf8(s))
        return std::nullopt;
    return s;
}

fs::path home_dir() {
    if (auto h = env_abs_path("HOME"))
        return *h;
    // No usable HOME: the account's home folder from the user database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed size to suggest; 16384 bytes are used then.
    std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd *found = nullptr;
    // A return of 0 with `found` still null means the user has no entry. pw_dir points into `buf`,
    // so the path is built before `buf` goes away.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/' && util::is_valid_utf8(found->pw_dir))
        return fs::path(found->pw_dir);
    return {};
}

fs::path app_data_root() {
    if (auto x = env_abs_path("XDG_DATA_HOME"))
        return *x;
    fs::path home = home_dir();
    // Without this check, an unknown home would turn into the relative path ".local/share" below
    // the current folder.
    if (home.empty())
        return {};
    return home / ".local" / "share";
}

fs::path temp_dir() {
    if (auto t = env_abs_path("TMPDIR"))
        return *t;
    return fs::path("/tmp");
}

util::Result<fs::path> make_private_temp_dir(std::string_view prefix, const fs::path &parent) {
    std::string tmpl =
        ((parent.empty() ? temp_dir() : parent) / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen characters over the six X's in `tmpl` and creates the folder with
    // mode 0700, so `tmpl` holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) {
        int e = errno;
        return util::err(fmt::format("Не удалось создать временную папку: {}", error_text(e)));
    }
    return fs::path(tmpl);
}

// Only a newly made last folder gets mode 0700. A folder that already exists is accepted with the
// mode it has, and missing parents are created with default permissions.
util::Status create_private_dir(const fs::path &dir) {
    if (dir.empty())
        return util::err("Не удалось создать папку: пустой путь");
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return util::err(file_error(dir, ENOTDIR));
    }
    // Not examined: if the parents could not be made, the mkdir below fails and its error is
    // returned.
    std::error_code ec;
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir)
        fs::create_directories(parent, ec);
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int e = errno;
        // Another process may have created the folder since the first stat; that counts as success
        // too.
        if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return {};
        return util::err(file_error(dir, e));
    }
    return {};
}

// A folder that can't be opened gives an empty list. If reading fails part-way, the entries found
// so far are still returned.
std::vector<fs::path> list_dir(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    if (ec && out.empty())
        return {};
    std::sort(out.begin(), out.end(), [](const fs::path &a, const fs::path &b) {
        return a.filename().native() < b.filename().native();
    });
    return out;
}

namespace {

// The written file reaches the disk and is closed (a flush error may show at either step).
util::Status flush_and_close(Fd &fd, const fs::path &path) {
    if (::fsync(fd.get()) != 0)
        return util::err(file_error(path, errno));
    if (int e = fd.close_now())
        return util::err(file_error(path, e));
    return {};
}

} // namespace

util::Status write_file_synced(const fs::path &path, std::string_view bytes) {
    Fd fd(create_replacing(path.c_str(), 0600));
    if (!fd.ok())
        return util::err(file_error(path, errno));
    if (int e = write_all_fd(fd.get(), bytes))
        return util::err(file_error(path, e));
    return flush_and_close(fd, path);
}

util::Status copy_file_synced(const fs::path &source, const fs::path &target) {
    Fd in(open_regular(source.c_str()));
    if (!in.ok())
        return util::err(file_error(source, errno));
    Fd out(create_replacing(target.c_str(), 0644));
    if (!out.ok())
        return util::err(file_error(target, errno));
    std::string buf(1 << 18, '\0');
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return util::err(file_error(source, errno));
        if (n == 0)
            break;
        if (int e = write_all_fd(out.get(), std::string_view(buf.data(), static_cast<size_t>(n))))
            return util::err(file_error(target, e));
    }
    return flush_and_close(out, target);
}

util::Status sweep_extracted(const fs::path &dir, SweptLinks links) {
    // An archive may carry a mode for "." too, applied to the folder itself.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::chmod(dir.c_str(), (st.st_mode & 0777) | S_IRWXU) != 0)
        return util::err(file_error(dir, errno));
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok())
        return util::err(file_error(dir, errno));
    fs::path where;
    if (int e = sweep_below(fd.get(), dir, 1, links, where))
        return util::err(file_error(where, e));
    return {};
}

// Makes newly created or renamed entries in the folder durable. It is best effort: failures are
// not reported.
void sync_dir(const fs::path &dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok())
        ::fsync(fd.get());
}

util::Status flush_files(const std::vector<fs::path> &paths) {
    // Each folder is looked at once; each file system is flushed once, through its first folder.
    std::set<fs::path> folders;
    // A bare file name has an empty parent path, which can't be opened; "." stands for it.
    for (auto &p : paths)
        folders.insert(p.parent_path().empty() ? fs::path(".") : p.parent_path());
    std::set<dev_t> flushed;
    for (auto &dir : folders) {
        Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!fd.ok() || ::fstat(fd.get(), &st) != 0)
            return util::err(file_error(dir, errno));
        // insert() reports false for a device already seen: with /a and /b on one file system, the
        // syncfs made through /a covers /b as well.
        if (!flushed.insert(st.st_dev).second)
            continue;
        if (::syncfs(fd.get()) != 0)
            return util::err(file_error(dir, errno));
    }
    return {};
}

// Follows links, so a link and its target give the same id, as do two hard links to one file.
std::optional<FileId> file_id(const fs::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileId{.device = static_cast<uint64_t>(st.st_dev),
                  .inode = static_cast<uint64_t>(st.st_ino)};
}

util::Result<std::string> read_file(const fs::path &path) {
    Fd fd(open_regular(path.c_str()));
    if (!fd.ok())
        return util::err(file_error(path, errno));
    std::string out;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        out.reserve(static_cast<size_t>(st.st_size));
    if (int e = read_all_fd(fd.get(), out))
        return util::err(file_error(path, e));
    return out;
}

} // namespace platform
