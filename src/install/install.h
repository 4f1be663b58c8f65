#pragma once
// Brings a pack folder in line with a resolved manifest: optional switches, comparison, world
// backup, removals, downloads, and the `installed` record.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/manifest.h"
#include "util/json.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace install {

namespace fs = std::filesystem;

// Configs, options and server lists the player may edit; quest books are pack data.
bool is_user_config_path(std::string_view path);
// `path` joined to `base` stays below it, compared component by component; "", "." and any
// ".." component fail, "\" separates like "/".
bool is_path_inside(const fs::path &base, std::string_view path);
// Off by the hardware profile, or its group switched off in the pack's optional choice.
bool is_switched_off(std::string_view pack_id, const sources::FileEntry &entry);

// How a present file is judged. Against the manifest's hash where it gives one; a file without
// one counts as present, unless a repair asks for it to be fetched anew.
enum class Check { Present, Repair };

struct Diff {
    std::vector<sources::FileEntry> to_fetch; // in manifest order, one entry per path
    util::Json files;                         // the new `files` record
    util::Json previous;                      // the stored record, or null
};
// Looks at the pack folder without making it: a missing folder lacks every file.
util::Result<Diff> diff_files(std::string_view pack_id,
                              const std::vector<sources::FileEntry> &files,
                              Check check = Check::Present);

struct FileCheckSummary {
    uint64_t count = 0;
    uint64_t bytes = 0; // each file counted as at least 4096 bytes
};
// The pack's entry of a per-pack store table ("installed", "optional"); a value that is not an
// object reads as absent (null).
util::Json stored_object(std::string_view key, std::string_view pack_id);

util::Result<FileCheckSummary> count_missing_files(std::string_view pack_id,
                                                   const std::vector<sources::FileEntry> &files,
                                                   Check check = Check::Present);

// The download line: text and fraction for `count` of `n` files, `done` of `total` bytes.
struct DownloadLine {
    std::string text;
    float fraction = 0.0f;
};
DownloadLine download_line(uint64_t count, uint64_t n, int64_t done, uint64_t total,
                           double elapsed_s);

// The whole install: on success every file of the manifest is in place, the `installed` record
// names the manifest's version, and the answer is the Java executable to start the game with.
util::Result<fs::path> install_pack(std::string_view pack_id,
                                    const sources::ContentManifest &manifest,
                                    api::ProgressSink &sink, Check check = Check::Present);

} // namespace install
