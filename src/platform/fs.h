#pragma once
// Folders and file operations that depend on the OS.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace platform {

namespace fs = std::filesystem;

// The environment variable as text, or nothing when unset or not valid UTF-8.
std::optional<std::string> env_text(const char *name);

// Per-user application data root ($XDG_DATA_HOME, else ~/.local/share): the APPDATA stand-in.
fs::path app_data_root();
fs::path home_dir();
fs::path temp_dir();
// A new private (0700) folder under the temp folder, made with mkdtemp; under `parent` when
// given (so that what is made in it can be renamed out on the same file system).
util::Result<fs::path> make_private_temp_dir(std::string_view prefix, const fs::path &parent = {});
// Creates the folder and its parents; the last one is made 0700.
util::Status create_private_dir(const fs::path &dir);
// Entries of a folder sorted by file name (bytes); an unreadable folder gives an empty list.
std::vector<fs::path> list_dir(const fs::path &dir);

// What a folder or file is on the disk, to notice one reached twice (through a link).
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId &) const = default;
};
// The id of what `path` names, links followed; nothing when it cannot be looked at.
std::optional<FileId> file_id(const fs::path &path);

// Writes the bytes to a new file at `path` (0600; whatever lay at the name is removed as itself,
// never written through, as File::create does), flushes them to the disk, closes.
util::Status write_file_synced(const fs::path &path, std::string_view bytes);
// Copies the regular file `source` (a link to one followed) streamed to a new file at `target`
// made as File::create makes it, and flushes it to the disk.
util::Status copy_file_synced(const fs::path &source, const fs::path &target);
// Flushes a folder's entries (after a rename) to the disk.
void sync_dir(const fs::path &dir);
// Flushes the written data of many files to the disk at once: one flush of each file system
// they lie on, so thousands of files cost about as much as one.
util::Status flush_files(const std::vector<fs::path> &paths);
// Reads the whole regular file (a link to one followed); anything else is refused unopened.
util::Result<std::string> read_file(const fs::path &path);

// Sweeps a private folder the archive tool extracted into, before anything moves on: links,
// FIFOs, sockets and devices are removed, set-id and sticky bits cleared, folders made
// readable and enterable and files readable by their owner. The folder's own last component is
// not followed. The first failure, with the system's text. SweptLinks::Keep leaves the links (never
// followed) to a caller that judges them itself.
enum class SweptLinks { Remove, Keep };
util::Status sweep_extracted(const fs::path &dir, SweptLinks links = SweptLinks::Remove);

// Wall-clock time in milliseconds since 1970-01-01 UTC; negative before 1970.
int64_t wall_clock_ms();

// The system's text for an errno value.
std::string error_text(int err);

} // namespace platform
