#pragma once
// A folder opened once, and everything below it reached only through it. Pack folders are
// filled from archives and other launchers' instances, so anything in them may be a symbolic
// link, a FIFO or a device: no path below the folder follows a link at any component, files are
// read only when they are regular files and only up to a cap, and writes replace the file under
// its name in one step.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace platform {

enum class EntryKind {
    Missing,     // nothing under that name
    File,        // a regular file
    Folder,      // a real folder (never a link to one)
    Link,        // a symbolic link, whatever it points at
    Special,     // FIFO, socket or device
    Unreachable, // a component on the way is a link, not a folder, or cannot be read
};

struct Entry {
    std::string name; // one component, bytes as stored
    EntryKind kind = EntryKind::Missing;
    uint64_t size = 0;    // regular files only
    int64_t mtime_ms = 0; // negative before 1970
};

class Folder {
  public:
    // The folder at `path` itself, as the player or the system named it (the game folder, the
    // data folder): links on the way to it are followed. With `create`, missing folders are made.
    static util::Result<Folder> open(const std::filesystem::path &path, bool create = false);

    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();

    // Every `rel` below is a relative path of plain components: an absolute path, "." or ".."
    // is refused, and no component is ever followed when it is a link.

    // A folder below this one, opened as a folder of its own.
    util::Result<Folder> folder(const std::filesystem::path &rel) const;
    // The same, making the missing folders on the way.
    util::Result<Folder> make_folder(const std::filesystem::path &rel) const;
    // What lies at `rel`, the last component not followed.
    Entry entry(const std::filesystem::path &rel) const;
    // The folder's entries sorted by name (bytes); links are left out. Empty when the folder
    // cannot be listed.
    std::vector<Entry> list(const std::filesystem::path &rel = {}) const;
    // The whole regular file; an error for anything else, and for a file over `max_bytes`.
    util::Result<std::string> read(const std::filesystem::path &rel, size_t max_bytes) const;
    // The regular file's last `max_bytes` bytes, or all of it when it is smaller.
    util::Result<std::string> read_tail(const std::filesystem::path &rel, size_t max_bytes) const;
    // Replaces the file: the bytes go to a new file beside it, reach the disk, and are renamed
    // over the name (a link there is replaced, never written through).
    util::Status write(const std::filesystem::path &rel, std::string_view bytes) const;
    // Copies the regular file at `source` (a path outside this folder; its last component is not
    // followed, and a FIFO or device is refused without waiting on it) into `rel`, streamed into
    // a new file beside it and renamed over the name. Not flushed one by one unless `flush`
    // says so: a copy of many files is only worth keeping once it is whole, which the caller
    // decides.
    util::Status copy_in(const std::filesystem::path &rel, const std::filesystem::path &source,
                         bool flush = false) const;
    // Removes the entry: a link or file itself, a folder with everything below it (links
    // inside are removed as links).
    util::Status remove(const std::filesystem::path &rel) const;
    util::Status rename(const std::filesystem::path &from, const std::filesystem::path &to) const;
    // Total bytes of the regular files below `rel`; links and special files count 0.
    uint64_t tree_size(const std::filesystem::path &rel = {}) const;

    // Runs the program with this folder as its working folder and its standard output going
    // into a new file `name` of `dest`. The file appears under its name only when the program
    // ends with 0; otherwise nothing is left. The output's `out` stays empty.
    util::Result<ProcessOutput> run_into_file(const Command &cmd, const Folder &dest,
                                              std::string_view name) const;

    // The path it was opened as (for messages and for handing a folder to the desktop).
    const std::filesystem::path &path() const { return path_; }

  private:
    Folder(intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
    intptr_t handle_ = -1; // the system's handle of the open folder
    std::filesystem::path path_;
};

// Tests only: resolve one component at a time as on systems without a beneath lookup.
void use_component_walk_for_tests(bool on);

} // namespace platform
