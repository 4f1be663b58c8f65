#pragma once
// Helper programs run without a console window, and the system archive tool (a bsdtar).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/process.h"
#include "util/result.h"

namespace packs {

namespace fs = std::filesystem;

// Success on exit code 0; otherwise the child's trimmed standard error (or the start error).
util::Status run_hidden(platform::Command cmd);

fs::path tar_path();
// The most a member is read into memory (an index, a manifest, a mod's metadata).
inline constexpr size_t kMaxMemberBytes = size_t{16} << 20;
// What a pack archive whose index cannot be used is called.
inline constexpr const char *kDamagedPackText = "Повреждён файл сборки";

// Standard output of "-xOf archive member"; nothing on failure, empty output or a member over
// kMaxMemberBytes (then `too_big` is set, when given).
std::optional<std::string> tar_read_member(const fs::path &archive, const std::string &member,
                                           bool *too_big = nullptr);
// Extractions never restore owners or set-id bits; what lands in `folder` is to be swept
// (platform::sweep_extracted) before it moves on.
// "-xf archive -C folder [members...]".
util::Status tar_extract(const fs::path &archive, const fs::path &folder,
                         const std::vector<std::string> &members = {});
// "-xf archive -C folder", then "--exclude" with a pattern for each prefix: every member whose
// name starts with one of `excluded_prefixes` (as `extract.exclude` names them) stays out.
util::Status tar_extract_except(const fs::path &archive, const fs::path &folder,
                                const std::vector<std::string> &excluded_prefixes);
// "-tf archive" with the same "--exclude" patterns: the member names, one per line of the
// tool's listing (folders end in "/"; the tool escapes unprintable characters).
util::Result<std::vector<std::string>> tar_list(const fs::path &archive,
                                                const std::vector<std::string> &excluded_prefixes);
// "-a -cf zip -C folder entry": a zip holding the entry (a folder with its whole tree).
util::Status tar_create_zip(const fs::path &zip, const fs::path &folder, const std::string &entry);
// The same zip made inside `folder` and written into the new file `zip_name` of `dest`, both
// folders already open, so no link on the way is followed; when the tool fails no file is left.
util::Status tar_create_zip_into(const platform::Folder &folder, const std::string &entry,
                                 const platform::Folder &dest, const std::string &zip_name);
// "--format zip -cf target -C folder modrinth.index.json overrides".
util::Status tar_create_mrpack(const fs::path &target, const fs::path &folder);

// The first 80 characters, each outside [A-Za-z0-9._-] turned into "_".
std::string sanitize_prefix(const std::string &text);

} // namespace packs
