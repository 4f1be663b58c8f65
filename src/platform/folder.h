#pragma once
// A folder opened once, and everything below it reached only through it. Pack folders are
// filled from archives and other launchers' instances, so anything in them may be a symbolic
// link, a FIFO or a device: no path below the folder follows a link at any component, files are
// read only when they are regular files and only up to a cap, and writes replace the file under
// its name in one step.
//
// The one exception is a pack folder opened with `pack`: nothing the launcher unpacks, downloads
// or copies leaves a link behind, so a link there is the player's own, made to share content
// between packs, and it is followed where the game follows it: at a top-level content folder or
// file (mods, resourcepacks, shaderpacks, saves, screenshots, config, options.txt), and at an
// entry directly inside mods, resourcepacks or shaderpacks. A link is still never written
// through (a write replaces it), renamed or removed as anything but itself, and one that leads
// nowhere or into a loop is an entry that is not there (left out of listings, never read; `entry`
// calls it a Link, so that a writer replaces it).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
    Link,        // a symbolic link that is not followed, whatever it points at
    Special,     // FIFO, socket or device
    Unreachable, // a component on the way is a link, not a folder, or cannot be read
};

struct Entry {
    std::string name; // one component, bytes as stored
    EntryKind kind = EntryKind::Missing;
    uint64_t size = 0;    // regular files only
    int64_t mtime_ms = 0; // negative before 1970
};

// Where the player's own links of an instance may lead: asked with the resolved path of what a
// link leads to. A link it refuses is one that is not followed (left out, as one that leads
// nowhere).
using LinkTargets = std::function<bool(const std::filesystem::path &resolved)>;

class Folder {
  public:
    // The folder at `path` itself, as the player or the system named it (the game folder, the
    // data folder): links on the way to it are followed. With `create`, missing folders are made.
    static util::Result<Folder> open(const std::filesystem::path &path, bool create = false);
    // A game folder of the player's outside the data folder (another launcher's instance, a
    // folder picked for an import), opened as `open` does, its links followed as a pack's, but
    // only where `targets` lets them lead (anywhere when it is empty).
    static util::Result<Folder> open_instance(const std::filesystem::path &path,
                                              LinkTargets targets = {});

    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();

    // Every `rel` below is a relative path of plain components: an absolute path, "." or ".."
    // is refused, and no component is followed when it is a link, but for the player's own
    // links of a pack folder (see above).

    // The pack folder `name` (one entry of this folder, itself never followed as a link), in
    // which the player's own links are followed. With `create`, it is made when missing.
    util::Result<Folder> pack(const std::filesystem::path &name, bool create = false) const;
    // A folder below this one, opened as a folder of its own (the content folders of a pack
    // keep following the links of their entries).
    util::Result<Folder> folder(const std::filesystem::path &rel) const;
    // The same, making the missing folders on the way.
    util::Result<Folder> make_folder(const std::filesystem::path &rel) const;
    // What lies at `rel`, the last component not followed (but for a player's own link, which
    // gives what it leads to; Link when it leads nowhere).
    Entry entry(const std::filesystem::path &rel) const;
    // True when `rel` is a player's own link that this folder follows (whether it leads anywhere
    // or not): what lies behind it may be shared with other packs.
    bool follows_link(const std::filesystem::path &rel) const;
    // The folder's entries sorted by name (bytes); links are left out, but for a player's own
    // link that leads somewhere, listed as what it leads to. Empty when the folder cannot be
    // listed. `left_out` gets the names of the links not listed.
    std::vector<Entry> list(const std::filesystem::path &rel = {},
                            std::vector<std::string> *left_out = nullptr) const;
    // The same, with the system's text when the folder cannot be opened or read.
    util::Result<std::vector<Entry>>
    list_or_error(const std::filesystem::path &rel = {},
                  std::vector<std::string> *left_out = nullptr) const;
    // The whole regular file; an error for anything else, and for a file over `max_bytes`.
    util::Result<std::string> read(const std::filesystem::path &rel, size_t max_bytes) const;
    // The regular file's last `max_bytes` bytes, or all of it when it is smaller.
    util::Result<std::string> read_tail(const std::filesystem::path &rel, size_t max_bytes) const;
    // Replaces the file: the bytes go to a new file beside it, reach the disk, and are renamed
    // over the name (a link there is replaced, never written through).
    util::Status write(const std::filesystem::path &rel, std::string_view bytes) const;
    // Copies the regular file at `source` (a path outside this folder; its last component is not
    // followed, and a FIFO or device is refused without waiting on it) into `rel`, streamed into
    // a new file beside it and renamed over the name. The copy keeps the source's permission
    // bits, the set-id and sticky bits cleared. Not flushed one by one unless `flush` says so: a
    // copy of many files is only worth keeping once it is whole, which the caller decides.
    util::Status copy_in(const std::filesystem::path &rel, const std::filesystem::path &source,
                         bool flush = false) const;
    // The same from `source_rel` of the open folder `source` (a player's link there followed).
    util::Status copy_in(const std::filesystem::path &rel, const Folder &source,
                         const std::filesystem::path &source_rel) const;
    // Removes the entry: a link or file itself, a folder with everything below it (links
    // inside are removed as links).
    util::Status remove(const std::filesystem::path &rel) const;
    util::Status rename(const std::filesystem::path &from, const std::filesystem::path &to) const;
    // Moves the entry `from` of `source` to `to` of this folder, replacing a file there. Across
    // file systems (a player's link may lead to another disk) a file is copied beside `to`,
    // flushed and renamed over it, and only then removed from `source`.
    util::Status move_from(const Folder &source, const std::filesystem::path &from,
                           const std::filesystem::path &to) const;
    // Total bytes of the regular files below `rel`; links and special files count 0.
    uint64_t tree_size(const std::filesystem::path &rel = {}) const;

    // Runs the program with this folder as its working folder and its standard output going
    // into a new file `name` of `dest`. The file appears under its name only when the program
    // ends with 0; otherwise nothing is left. The output's `out` stays empty.
    util::Result<ProcessOutput> run_into_file(const Command &cmd, const Folder &dest,
                                              std::string_view name) const;

    // The path it was opened as (for messages and for handing a folder to the desktop).
    const std::filesystem::path &path() const { return path_; }

    // Which of the links below the folder are the player's own, followed.
    enum class Links : uint8_t {
        None,    // none
        Pack,    // a pack folder's
        Entries, // a pack's mods, resourcepacks or shaderpacks: its entries
    };

  private:
    Folder(intptr_t handle, std::filesystem::path path, Links links = Links::None,
           std::shared_ptr<const LinkTargets> targets = {})
        : handle_(handle), path_(std::move(path)), links_(links), targets_(std::move(targets)) {}
    intptr_t handle_ = -1; // the system's handle of the open folder
    std::filesystem::path path_;
    Links links_ = Links::None;
    std::shared_ptr<const LinkTargets> targets_; // an instance's bound; shared with its folders
};

// Tests only: resolve one component at a time as on systems without a beneath lookup.
void use_component_walk_for_tests(bool on);

} // namespace platform
