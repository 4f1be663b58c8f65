// Paths below an open folder on Linux: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where
// the kernel has it (5.6 and later), else openat with O_NOFOLLOW for every component. Every
// descriptor is O_CLOEXEC; the *at calls act on the last component without following it. The
// player's own links of a pack folder are always its first one or two components, so they are
// opened one by one with a plain openat (an instance's only where its bound lets them lead), and
// the rest of the path below them as above.
#include "platform/folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/spawn.h"
#include "platform/linux/unique_fd.h"
#include "util/utf8.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

using Fd = UniqueFd;
using Links = Folder::Links;
using Targets = LinkTargets;

// What the game reads of a pack folder, and the folders whose entries it reads one by one.
constexpr std::string_view kContentNames[] = {
    "mods", "resourcepacks", "shaderpacks", "saves", "screenshots", "config", "options.txt"};
constexpr std::string_view kEntryFolders[] = {"mods", "resourcepacks", "shaderpacks"};

template <size_t N> bool is_one_of(std::string_view name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Deeper trees are not entered (each level holds a descriptor while below it).
constexpr int kMaxTreeDepth = 200;

std::atomic<bool> g_walk_for_tests{false};
// Cleared for good when the kernel has no openat2 (or a filter refuses it).
std::atomic<bool> g_have_openat2{true};

std::string file_error(const fs::path &path, std::string_view reason) {
    return fmt::format("Ошибка файла {}: {}", util::to_utf8_lossy(path.string()), reason);
}

// openat2 reports a link as ELOOP and a path that leaves the folder as EXDEV. Both get their own
// text because the system's wording would not explain the refusal.
std::string errno_error(const fs::path &path, int err) {
    if (err == ELOOP)
        return file_error(path, "символическая ссылка не открывается");
    if (err == EXDEV)
        return file_error(path, "путь выходит за пределы папки");
    return file_error(path, error_text(err));
}

// The components of a relative path; nothing for an absolute path, ".", ".." or an empty
// component in the middle. The empty path gives no components (the folder itself).
std::optional<std::vector<std::string>> components(const fs::path &rel) {
    std::vector<std::string> parts;
    if (rel.has_root_path())
        return std::nullopt;
    // "a/b/" iterates as "a", "b" and an empty last part, giving {"a", "b"}. "a/../b" is refused
    // rather than shortened to "b".
    for (const auto &part : rel) {
        const std::string &s = part.native();
        if (s.empty())
            continue; // a trailing "/"
        if (s == "." || s == "..")
            return std::nullopt;
        parts.push_back(s);
    }
    return parts;
}

int open_with_openat2(int dir, const std::string &rel, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL when a mode is given without a creating flag, so the mode is
    // passed on only with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // With RESOLVE_BENEATH the kernel may answer EAGAIN when a rename elsewhere kept it from
    // proving that the path stayed inside; asking again is the expected reply.
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN))
            return static_cast<int>(fd);
    }
}

// One component at a time: every folder on the way opened with O_NOFOLLOW, then the last.
int open_by_walk(int dir, const std::vector<std::string> &parts, int flags, mode_t mode) {
    // Owns the folder reached so far, while `at` only borrows a descriptor. `at` starts as the
    // caller's `dir`, which must stay open here. `parts` must not be empty, since the last
    // component is taken with back(); open_beneath handles the empty case before calling.
    Fd current;
    int at = dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Fd next(::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok())
            return -1;
        current = std::move(next);
        at = current.get();
    }
    return ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Opens `parts` below `dir` without following any link; -1 with errno on failure.
int open_beneath(int dir, const std::vector<std::string> &parts, int flags, mode_t mode = 0) {
    // No components means the folder itself. Opening "." gives a new descriptor, so the caller
    // owns the result just as it does for a longer path.
    if (parts.empty())
        return ::openat(dir, ".", flags | O_CLOEXEC, mode);
    if (!g_walk_for_tests && g_have_openat2) {
        std::string rel;
        for (const auto &p : parts)
            rel += (rel.empty() ? "" : "/") + p;
        int fd = open_with_openat2(dir, rel, flags, mode);
        // A descriptor or an ordinary error such as ENOENT is the final answer. Only ENOSYS, EPERM
        // and E2BIG (the kernel does not accept this open_how) lead to the walk. The first and
        // last describe the kernel and switch openat2 off for later calls; EPERM may concern just
        // this path and leaves it on.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG))
            return fd;
        if (errno == ENOSYS || errno == E2BIG)
            g_have_openat2 = false;
        // EPERM may be a seccomp filter or a real refusal: the walk answers for itself.
    }
    return open_by_walk(dir, parts, flags, mode);
}

// How many leading components of `parts` are the player's own links, followed when they are
// links.
size_t followed(Links links, const std::vector<std::string> &parts) {
    if (parts.empty() || links == Links::None)
        return 0;
    if (links == Links::Entries)
        return 1;
    if (!is_one_of(parts[0], kContentNames))
        return 0;
    return parts.size() >= 2 && is_one_of(parts[0], kEntryFolders) ? 2 : 1;
}

// The rule of the folder at `parts` below a folder with the rule `links`.
Links links_below(Links links, const std::vector<std::string> &parts) {
    if (parts.empty())
        return links;
    if (links == Links::Pack && parts.size() == 1 && is_one_of(parts[0], kEntryFolders))
        return Links::Entries;
    return Links::None;
}

std::string proc_fd_path(int fd) {
    return fmt::format("/proc/self/fd/{}", fd);
}

// What the link `name` of `dir` leads to, as an O_PATH descriptor (opening nothing), when
// `targets` takes the place it resolves to; -1 with errno, ELOOP for a place it refuses. The
// place is read from the descriptor itself, so a link changed meanwhile cannot slip past.
int follow_link(int dir, const char *name, const Targets &targets) {
    Fd fd(::openat(dir, name, O_PATH | O_CLOEXEC));
    if (!fd.ok())
        return -1;
    std::string place(PATH_MAX, '\0');
    const ssize_t n = ::readlink(proc_fd_path(fd.get()).c_str(), place.data(), place.size());
    if (n <= 0 || static_cast<size_t>(n) >= place.size() ||
        !targets(fs::path(place.substr(0, static_cast<size_t>(n))))) {
        errno = ELOOP;
        return -1;
    }
    return fd.release();
}

// Opens the component `name` of `dir`, following it when it is a link: anywhere without
// `targets`, else only to a place they take.
int open_followed(int dir, const char *name, int flags, mode_t mode, const Targets *targets) {
    flags = (flags & ~O_NOFOLLOW) | O_CLOEXEC;
    if (!targets)
        return ::openat(dir, name, flags, mode);
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return ::openat(dir, name, flags | O_NOFOLLOW, mode);
    Fd target(follow_link(dir, name, *targets));
    if (!target.ok())
        return -1;
    // The very object that was checked is opened, not the link's text once more.
    if (flags & O_DIRECTORY)
        return ::openat(target.get(), ".", flags);
    return ::open(proc_fd_path(target.get()).c_str(), flags);
}

// fstatat of the component, following it when it is a link, as open_followed does.
int stat_followed(int dir, const char *name, struct stat &st, const Targets *targets) {
    if (!targets)
        return ::fstatat(dir, name, &st, 0);
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW);
    Fd target(follow_link(dir, name, *targets));
    if (!target.ok())
        return -1;
    return ::fstat(target.get(), &st);
}

// open_beneath, with the first `follow` components followed when they are links.
int open_following(int dir, const std::vector<std::string> &parts, size_t follow, int flags,
                   const Targets *targets, mode_t mode = 0) {
    if (follow == 0)
        return open_beneath(dir, parts, flags, mode);
    Fd current;
    int at = dir;
    for (size_t i = 0; i < follow; ++i) {
        if (i + 1 == parts.size())
            return open_followed(at, parts[i].c_str(), flags, mode, targets);
        Fd next(open_followed(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY, 0, targets));
        if (!next.ok())
            return -1;
        current = std::move(next);
        at = current.get();
    }
    return open_beneath(
        at, std::vector<std::string>(parts.begin() + static_cast<long>(follow), parts.end()), flags,
        mode);
}

// The parent folder of the last component, and that component; `error` is the errno of a
// failure (EINVAL for a path that is not plain components). `follow`: the component is a
// player's own link, to be read as what it leads to.
struct Parent {
    Fd dir;
    std::string name;
    int error = 0;
    bool follow = false;
    const Targets *targets = nullptr; // where a followed link may lead; anywhere when null
};

Parent open_parent(int root, const fs::path &rel, Links links, const Targets *targets) {
    Parent out;
    out.targets = targets;
    auto parts = components(rel);
    if (!parts || parts->empty()) {
        out.error = EINVAL;
        return out;
    }
    const size_t follow = followed(links, *parts);
    out.follow = follow == parts->size();
    out.name = parts->back();
    parts->pop_back();
    out.dir.reset(open_following(root, *parts, std::min(follow, parts->size()),
                                 O_RDONLY | O_DIRECTORY, targets));
    if (!out.dir.ok())
        out.error = errno;
    return out;
}

// fstatat of the component, following it when it is a player's own link.
int stat_entry(const Parent &parent, struct stat &st) {
    if (parent.follow)
        return stat_followed(parent.dir.get(), parent.name.c_str(), st, parent.targets);
    return ::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

// Meant for the error of open_parent, where EINVAL marks a path that was refused before any system
// call.
std::string path_error(const fs::path &path, int err) {
    return err == EINVAL ? file_error(path, "недопустимый путь") : errno_error(path, err);
}

// Milliseconds since 1970: 5 s and 250000000 ns give 5250. The nanoseconds count forward even
// before 1970, so -1 s and 500000000 ns give -500.
int64_t mtime_of(const struct stat &st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// `st` must come from a call that does not follow links, or a link would be described as its
// target. FIFOs, sockets and devices keep the initial Special kind, and the size is filled in only
// for regular files.
Entry entry_of(std::string name, const struct stat &st) {
    Entry e{.name = std::move(name), .kind = EntryKind::Special, .mtime_ms = mtime_of(st)};
    if (S_ISREG(st.st_mode)) {
        e.kind = EntryKind::File;
        e.size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
        e.kind = EntryKind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        e.kind = EntryKind::Link;
    }
    return e;
}

// The names in an open folder, "." and ".." left out; `error` gets the errno of a failure.
std::vector<std::string> names_in(int dir, int *error = nullptr) {
    std::vector<std::string> names;
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!d) {
        if (error)
            *error = errno;
        if (copy >= 0)
            ::close(copy);
        return names;
    }
    ::rewinddir(d);
    for (;;) {
        errno = 0;
        dirent *de = ::readdir(d);
        if (!de) {
            if (errno && error)
                *error = errno;
            break;
        }
        std::string_view n = de->d_name;
        if (n != "." && n != "..")
            names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

// Adds up the st_size of regular files, so a file with two hard links below the folder counts
// twice. Links and special files add nothing, and entries that can't be examined or opened are
// passed over. Callers start at depth 1: level 200 is still counted, level 201 gives 0.
uint64_t size_below(int dir, int depth) {
    if (depth > kMaxTreeDepth)
        return 0;
    uint64_t total = 0;
    for (const auto &name : names_in(dir)) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<uint64_t>(st.st_size);
        } else if (S_ISDIR(st.st_mode)) {
            Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.ok())
                total += size_below(sub.get(), depth + 1);
        }
    }
    return total;
}

// Empties the open folder; the first error number met, 0 when all went.
int remove_below(int dir, int depth) {
    if (depth > kMaxTreeDepth)
        return ENAMETOOLONG;
    int first_error = 0;
    // Keeps the first error because later ones are often its results: a file that can't be removed
    // makes each folder above it fail with "not empty".
    auto note = [&](int e) {
        if (!first_error)
            first_error = e;
    };
    // The names are collected before anything is removed, so the deletions do not disturb a
    // directory scan in progress.
    for (const auto &name : names_in(dir)) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // ENOENT here and below means the entry has already gone, which is the wanted outcome.
            if (errno != ENOENT)
                note(errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW matters if the folder was swapped for a link after fstatat: the open then
            // fails instead of emptying the link's target.
            Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok()) {
                note(errno);
                continue;
            }
            // An error inside does not stop the loop; the remaining entries are still removed and
            // the caller gets the first error at the end.
            if (int e = remove_below(sub.get(), depth + 1))
                note(e);
            if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                note(errno);
        } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            note(errno);
        }
    }
    return first_error;
}

// A name for the temporary file beside `name` that no one else picks.
std::string temp_name(const std::string &name) {
    // One generator per thread, so no lock is needed.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // "a.txt" with the number 255 becomes ".a.txt.00000000000000ff.tmp". Cutting the name at 64
    // bytes limits the result to 1 + 64 + 1 + 16 + 4 = 86 bytes, well below the usual 255-byte
    // limit even when the target name is long.
    return fmt::format(".{}.{:016x}.tmp", name.substr(0, 64), rng());
}

struct TempFile {
    Fd fd;
    std::string name;
};

// `shown` is used only in messages. Once this succeeds, the caller must either pass the file to
// finish_temp, rename it, or unlink it, because closing the descriptor leaves the name in the
// folder.
util::Result<TempFile> create_temp(int dir, const fs::path &shown, const std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = temp_name(name);
        // O_EXCL makes the open fail with EEXIST if the name is taken, even by a dangling link, so
        // an existing file is never reused. Only that error leads to another random name; others
        // end the attempts at once.
        Fd fd(
            ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.ok())
            return TempFile{std::move(fd), std::move(tmp)};
        if (errno != EEXIST)
            return util::err(errno_error(shown, errno));
    }
    return util::err(errno_error(shown, EEXIST));
}

// Opens `parts` below `dir`, making the missing folders; the first `follow` components are
// followed when they are links. -1 with errno on failure.
int make_following(int dir, const std::vector<std::string> &parts, size_t follow,
                   const Targets *targets) {
    Fd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!current.ok())
        return -1;
    for (size_t i = 0; i < parts.size(); ++i) {
        const char *part = parts[i].c_str();
        if (::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST)
            return -1;
        Fd next(i < follow ? open_followed(current.get(), part, O_RDONLY | O_DIRECTORY, 0, targets)
                           : ::openat(current.get(), part,
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok())
            return -1;
        current = std::move(next);
    }
    return current.release();
}

// Streams `src` into `dst`; 0, or the errno with `reading` telling which side failed.
int copy_bytes(int src, int dst, bool &reading) {
    std::string buf(1 << 18, '\0');
    for (;;) {
        ssize_t n = ::read(src, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            reading = true;
            return errno;
        }
        if (n == 0)
            return 0;
        if (int e = write_all_fd(dst, std::string_view(buf.data(), static_cast<size_t>(n)))) {
            reading = false;
            return e;
        }
    }
}

// Flushes the temporary file and gives it its name; on any failure it is removed.
int finish_temp(int dir, TempFile &tmp, const std::string &name) {
    // The order matters: the contents reach the disk before the name points to them, so a crash
    // should not leave the final name on a half-written file. Closing comes before the rename so
    // that an error reported by close still prevents it. The last fsync, on the folder, makes the
    // rename itself durable; its result is not reported because the new file is already in place.
    int e = ::fsync(tmp.fd.get()) == 0 ? 0 : errno;
    if (!e)
        e = tmp.fd.close_now();
    if (!e && ::renameat(dir, tmp.name.c_str(), dir, name.c_str()) != 0)
        e = errno;
    if (e) {
        ::unlinkat(dir, tmp.name.c_str(), 0);
        return e;
    }
    ::fsync(dir);
    return 0;
}

} // namespace

void use_component_walk_for_tests(bool on) {
    g_walk_for_tests = on;
}

util::Result<Folder> Folder::open(const fs::path &path, bool create) {
    if (path.empty())
        return util::err(file_error(path, "пустой путь"));
    if (create) {
        std::error_code ec;
        // The error is dropped because the open below fails too if the folder is still missing,
        // and reports that.
        fs::create_directories(path, ec);
    }
    // Links in `path` itself are followed; the no-link rule applies to the paths resolved below
    // the opened folder.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return util::err(errno_error(path, errno));
    return Folder(fd, path);
}

util::Result<Folder> Folder::open_instance(const fs::path &path, LinkTargets targets) {
    auto opened = open(path);
    if (opened) {
        opened->links_ = Links::Pack;
        if (targets)
            opened->targets_ = std::make_shared<const LinkTargets>(std::move(targets));
    }
    return opened;
}

Folder::Folder(Folder &&other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)),
      links_(other.links_), targets_(std::move(other.targets_)) {}

Folder &Folder::operator=(Folder &&other) noexcept {
    if (this != &other) {
        if (handle_ >= 0)
            ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
        links_ = other.links_;
        targets_ = std::move(other.targets_);
    }
    return *this;
}

Folder::~Folder() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

util::Result<Folder> Folder::pack(const fs::path &name, bool create) const {
    auto parts = components(name);
    if (!parts || parts->size() != 1)
        return util::err(file_error(path_ / name, "недопустимый путь"));
    // The pack folder itself is an entry of this folder like any other: never followed.
    int fd = create ? make_following(static_cast<int>(handle_), *parts, 0, nullptr)
                    : open_beneath(static_cast<int>(handle_), *parts, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return util::err(errno_error(path_ / name, errno));
    return Folder(fd, path_ / name, Links::Pack);
}

util::Result<Folder> Folder::folder(const fs::path &rel) const {
    auto parts = components(rel);
    if (!parts)
        return util::err(file_error(path_ / rel, "недопустимый путь"));
    int fd = open_following(static_cast<int>(handle_), *parts, followed(links_, *parts),
                            O_RDONLY | O_DIRECTORY, targets_.get());
    if (fd < 0)
        return util::err(errno_error(path_ / rel, errno));
    return Folder(fd, path_ / rel, links_below(links_, *parts), targets_);
}

util::Result<Folder> Folder::make_folder(const fs::path &rel) const {
    auto parts = components(rel);
    if (!parts)
        return util::err(file_error(path_ / rel, "недопустимый путь"));
    const size_t follow = followed(links_, *parts);
    int fd = make_following(static_cast<int>(handle_), *parts, follow, targets_.get());
    if (fd < 0) {
        // A player's link that leads nowhere is not replaced by a folder of ours.
        if (errno == ENOENT && follow > 0)
            return util::err(file_error(path_ / rel, "ссылка ведёт в папку, которой нет"));
        return util::err(errno_error(path_ / rel, errno));
    }
    return Folder(fd, path_ / rel, links_below(links_, *parts), targets_);
}

Entry Folder::entry(const fs::path &rel) const {
    auto parent = open_parent(static_cast<int>(handle_), rel, links_, targets_.get());
    if (parent.error) // nothing on the way (ENOENT) is an absent entry
        return Entry{.kind = parent.error == ENOENT ? EntryKind::Missing : EntryKind::Unreachable};
    struct stat st {};
    if (stat_entry(parent, st) != 0) {
        const int err = errno;
        // A player's link that leads nowhere (or into a loop) is still a link under that name:
        // whoever writes the name must replace it, not write through it.
        if (parent.follow &&
            ::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return entry_of(parent.name, st);
        return Entry{.name = parent.name,
                     .kind = err == ENOENT ? EntryKind::Missing : EntryKind::Unreachable};
    }
    return entry_of(parent.name, st);
}

bool Folder::follows_link(const fs::path &rel) const {
    auto parent = open_parent(static_cast<int>(handle_), rel, links_, targets_.get());
    struct stat st {};
    return !parent.error && parent.follow &&
           ::fstatat(parent.dir.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(st.st_mode);
}

std::vector<Entry> Folder::list(const fs::path &rel, std::vector<std::string> *left_out) const {
    auto listed = list_or_error(rel, left_out);
    return listed ? std::move(*listed) : std::vector<Entry>{};
}

util::Result<std::vector<Entry>> Folder::list_or_error(const fs::path &rel,
                                                       std::vector<std::string> *left_out) const {
    std::vector<Entry> out;
    auto parts = components(rel);
    if (!parts)
        return util::err(file_error(path_ / rel, "недопустимый путь"));
    Fd dir(open_following(static_cast<int>(handle_), *parts, followed(links_, *parts),
                          O_RDONLY | O_DIRECTORY, targets_.get()));
    if (!dir.ok())
        return util::err(errno_error(path_ / rel, errno));
    std::vector<std::string> entry_parts = *parts;
    entry_parts.emplace_back();
    int error = 0;
    for (auto &name : names_in(dir.get(), &error)) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            // Only a player's own link, and only when it leads somewhere.
            entry_parts.back() = name;
            if (followed(links_, entry_parts) != entry_parts.size() ||
                stat_followed(dir.get(), name.c_str(), st, targets_.get()) != 0) {
                if (left_out)
                    left_out->push_back(std::move(name));
                continue;
            }
        }
        out.push_back(entry_of(std::move(name), st));
    }
    if (error)
        return util::err(errno_error(path_ / rel, error));
    std::sort(out.begin(), out.end(),
              [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return out;
}

namespace {

// The regular file at `rel` opened for reading, its size in `size`; anything else refused, and
// looked at before opening, so a FIFO or a device is never opened at all.
util::Result<Fd> open_regular(int handle, const fs::path &rel, Links links, const Targets *targets,
                              const fs::path &shown, uint64_t &size) {
    auto parent = open_parent(handle, rel, links, targets);
    if (parent.error)
        return util::err(path_error(shown, parent.error));
    struct stat st {};
    if (stat_entry(parent, st) != 0)
        return util::err(errno_error(shown, errno));
    if (S_ISLNK(st.st_mode))
        return util::err(errno_error(shown, ELOOP));
    if (!S_ISREG(st.st_mode))
        return util::err(file_error(shown, "это не обычный файл"));
    // O_NONBLOCK: should it have become a FIFO meanwhile, the open still returns at once.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    Fd fd(parent.follow
              ? open_followed(parent.dir.get(), parent.name.c_str(), kFlags, 0, parent.targets)
              : ::openat(parent.dir.get(), parent.name.c_str(), kFlags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok())
        return util::err(errno_error(shown, errno));
    if (::fstat(fd.get(), &st) != 0)
        return util::err(errno_error(shown, errno));
    if (!S_ISREG(st.st_mode))
        return util::err(file_error(shown, "это не обычный файл"));
    size = static_cast<uint64_t>(st.st_size);
    return fd;
}

} // namespace

namespace {

// The regular file at `rel` read whole (an error past `max_bytes`) or, with `tail`, its last
// `max_bytes` bytes.
util::Result<std::string> read_regular(int handle, const fs::path &rel, Links links,
                                       const Targets *targets, const fs::path &shown,
                                       size_t max_bytes, bool tail) {
    uint64_t size = 0;
    auto fd = open_regular(handle, rel, links, targets, shown, size);
    if (!fd)
        return util::propagate(fd);
    const std::string too_big =
        file_error(shown, fmt::format("файл больше {} МБ", (max_bytes + (1u << 20) - 1) >> 20));
    if (size > max_bytes) {
        if (!tail)
            return util::err(too_big);
        if (::lseek(fd->get(), static_cast<off_t>(size - max_bytes), SEEK_SET) < 0)
            return util::err(errno_error(shown, errno));
    }
    std::string out;
    out.reserve(static_cast<size_t>(std::min<uint64_t>(size, max_bytes)));
    // The file may grow while it is read: a whole read refuses it, a tail keeps what fit.
    if (int e = read_all_fd(fd->get(), out, max_bytes); e && !(tail && e == EFBIG))
        return util::err(e == EFBIG ? too_big : errno_error(shown, e));
    return out;
}

} // namespace

util::Result<std::string> Folder::read(const fs::path &rel, size_t max_bytes) const {
    return read_regular(static_cast<int>(handle_), rel, links_, targets_.get(), path_ / rel,
                        max_bytes, false);
}

util::Result<std::string> Folder::read_tail(const fs::path &rel, size_t max_bytes) const {
    return read_regular(static_cast<int>(handle_), rel, links_, targets_.get(), path_ / rel,
                        max_bytes, true);
}

util::Status Folder::write(const fs::path &rel, std::string_view bytes) const {
    const fs::path shown = path_ / rel;
    auto parent = open_parent(static_cast<int>(handle_), rel, links_, targets_.get());
    if (parent.error)
        return util::err(path_error(shown, parent.error));
    auto tmp = create_temp(parent.dir.get(), shown, parent.name);
    if (!tmp)
        return util::propagate(tmp);
    if (int e = write_all_fd(tmp->fd.get(), bytes)) {
        ::unlinkat(parent.dir.get(), tmp->name.c_str(), 0);
        return util::err(errno_error(shown, e));
    }
    if (int e = finish_temp(parent.dir.get(), *tmp, parent.name))
        return util::err(errno_error(shown, e));
    return {};
}

namespace {

// The open regular file `src` streamed into a new file beside `rel` of `dir`, then renamed over
// the name; `source` names it in messages.
util::Status copy_fd_in(int root, const fs::path &shown, const fs::path &rel, Links links,
                        const Targets *targets, int src, const fs::path &source, bool flush) {
    struct stat st {};
    if (::fstat(src, &st) != 0)
        return util::err(errno_error(source, errno));
    if (!S_ISREG(st.st_mode))
        return util::err(file_error(source, "это не обычный файл"));
    auto parent = open_parent(root, rel, links, targets);
    if (parent.error)
        return util::err(path_error(shown, parent.error));
    auto tmp = create_temp(parent.dir.get(), shown, parent.name);
    if (!tmp)
        return util::propagate(tmp);
    auto fail = [&](const fs::path &where, int e) {
        ::unlinkat(parent.dir.get(), tmp->name.c_str(), 0);
        return util::err(errno_error(where, e));
    };
    bool reading = false;
    if (int e = copy_bytes(src, tmp->fd.get(), reading))
        return fail(reading ? source : shown, e);
    if (flush && ::fsync(tmp->fd.get()) != 0)
        return fail(shown, errno);
    // The source's permission bits, never a set-user-id or set-group-id one.
    if (::fchmod(tmp->fd.get(), st.st_mode & 0777) != 0)
        return fail(shown, errno);
    if (int e = tmp->fd.close_now())
        return fail(shown, e);
    if (::renameat(parent.dir.get(), tmp->name.c_str(), parent.dir.get(), parent.name.c_str()) != 0)
        return fail(shown, errno);
    return {};
}

} // namespace

util::Status Folder::copy_in(const fs::path &rel, const fs::path &source, bool flush) const {
    Fd src(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.ok())
        return util::err(errno_error(source, errno));
    return copy_fd_in(static_cast<int>(handle_), path_ / rel, rel, links_, targets_.get(),
                      src.get(), source, flush);
}

util::Status Folder::copy_in(const fs::path &rel, const Folder &source,
                             const fs::path &source_rel) const {
    const fs::path from = source.path_ / source_rel;
    uint64_t size = 0;
    auto src = open_regular(static_cast<int>(source.handle_), source_rel, source.links_,
                            source.targets_.get(), from, size);
    if (!src)
        return util::propagate(src);
    return copy_fd_in(static_cast<int>(handle_), path_ / rel, rel, links_, targets_.get(),
                      src->get(), from, false);
}

util::Status Folder::remove(const fs::path &rel) const {
    const fs::path shown = path_ / rel;
    auto parent = open_parent(static_cast<int>(handle_), rel, links_, targets_.get());
    if (parent.error)
        return util::err(path_error(shown, parent.error));
    const int dir = parent.dir.get();
    const char *name = parent.name.c_str();
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return util::err(errno_error(shown, errno));
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dir, name, 0) != 0)
            return util::err(errno_error(shown, errno));
        return {};
    }
    Fd sub(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.ok())
        return util::err(errno_error(shown, errno));
    int e = remove_below(sub.get(), 1);
    if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && !e)
        e = errno;
    if (e)
        return util::err(errno_error(shown, e));
    return {};
}

util::Status Folder::rename(const fs::path &from, const fs::path &to) const {
    auto source = open_parent(static_cast<int>(handle_), from, links_, targets_.get());
    if (source.error)
        return util::err(path_error(path_ / from, source.error));
    auto target = open_parent(static_cast<int>(handle_), to, links_, targets_.get());
    if (target.error)
        return util::err(path_error(path_ / to, target.error));
    if (::renameat(source.dir.get(), source.name.c_str(), target.dir.get(), target.name.c_str()) !=
        0)
        return util::err(errno_error(path_ / from, errno));
    return {};
}

util::Status Folder::move_from(const Folder &source, const fs::path &from,
                               const fs::path &to) const {
    const fs::path shown = path_ / to;
    auto src =
        open_parent(static_cast<int>(source.handle_), from, source.links_, source.targets_.get());
    if (src.error)
        return util::err(path_error(source.path_ / from, src.error));
    auto dst = open_parent(static_cast<int>(handle_), to, links_, targets_.get());
    if (dst.error)
        return util::err(path_error(shown, dst.error));
    if (::renameat(src.dir.get(), src.name.c_str(), dst.dir.get(), dst.name.c_str()) == 0)
        return {};
    if (errno != EXDEV)
        return util::err(errno_error(source.path_ / from, errno));
    // Another file system: copied and flushed under a temporary name, then given its name.
    Fd in(::openat(src.dir.get(), src.name.c_str(),
                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in.ok() || ::fstat(in.get(), &st) != 0)
        return util::err(errno_error(source.path_ / from, errno));
    if (!S_ISREG(st.st_mode))
        return util::err(file_error(source.path_ / from, "это не обычный файл"));
    auto tmp = create_temp(dst.dir.get(), shown, dst.name);
    if (!tmp)
        return util::propagate(tmp);
    bool reading = false;
    int e = copy_bytes(in.get(), tmp->fd.get(), reading);
    if (e) {
        ::unlinkat(dst.dir.get(), tmp->name.c_str(), 0);
        return util::err(errno_error(reading ? source.path_ / from : shown, e));
    }
    if ((e = finish_temp(dst.dir.get(), *tmp, dst.name)))
        return util::err(errno_error(shown, e));
    ::unlinkat(src.dir.get(), src.name.c_str(), 0); // the copy is in place: a leftover is harmless
    return {};
}

uint64_t Folder::tree_size(const fs::path &rel) const {
    auto parts = components(rel);
    if (!parts)
        return 0;
    Fd dir(open_following(static_cast<int>(handle_), *parts, followed(links_, *parts),
                          O_RDONLY | O_DIRECTORY, targets_.get()));
    return dir.ok() ? size_below(dir.get(), 1) : 0;
}

// Runs the command with this folder as its working directory and its standard output going
// straight into a temporary file in `dest`. Only exit code 0 gives that file its name. Another
// exit code is still a successful result: the caller must look at exit_code and finds the error
// output in `err`, while `dest` keeps what it had.
util::Result<ProcessOutput> Folder::run_into_file(const Command &cmd, const Folder &dest,
                                                  std::string_view name) const {
    const std::string target(name);
    const fs::path shown = dest.path_ / target;
    // Only a single component is accepted, so the output lands directly in `dest` and the
    // temporary file can be created beside it.
    if (auto parts = components(target); !parts || parts->size() != 1)
        return util::err(file_error(shown, "недопустимый путь"));
    const int dest_dir = static_cast<int>(dest.handle_);
    auto tmp = create_temp(dest_dir, shown, target);
    if (!tmp)
        return util::propagate(tmp);
    auto discard = [&] { ::unlinkat(dest_dir, tmp->name.c_str(), 0); };

    Fd err_r, err_w;
    Fd devnull = open_dev_null(O_RDONLY);
    if (!make_pipe(err_r, err_w) || !devnull.ok()) {
        // Saved before discard(), whose unlink may change errno.
        const int e = errno;
        discard();
        return util::err(error_text(e));
    }
    auto pid = spawn_program(cmd, {.stdin_fd = devnull.get(),
                                   .stdout_fd = tmp->fd.get(),
                                   .stderr_fd = err_w.get(),
                                   .cwd_fd = static_cast<int>(handle_)});
    if (!pid) {
        discard();
        return util::propagate(pid);
    }
    // The pipe reports its end only when all write ends are closed. If this process kept its own,
    // the loop below would never finish.
    err_w.reset();
    ProcessOutput result;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(err_r.get(), buf, sizeof buf);
        if (n > 0)
            result.err.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    // Waiting comes after the pipe is drained: a program that fills the pipe blocks until someone
    // reads, so waiting first could hang both sides.
    result.exit_code = wait_exit_code(*pid);
    if (result.exit_code != 0) {
        discard();
        return result;
    }
    if (int e = finish_temp(dest_dir, *tmp, target))
        return util::err(errno_error(shown, e));
    return result;
}

} // namespace platform
