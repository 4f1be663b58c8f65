#pragma once
// Pack archives read into content manifests: Modrinth's .mrpack and CurseForge's pack zip.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sources/manifest.h"
#include "util/json.h"
#include "util/result.h"

namespace packs {
struct OverrideFile;
}

namespace sources {

using Json = util::Json;
using ProgressText = std::function<void(const std::string &)>;

// A failed archive read; `broken` when the archive itself could not be read or extracted (as
// opposed to a catalogue request that failed on the way), so a downloaded copy can be dropped.
struct ArchiveFailure {
    std::string message;
    bool broken = false;
};
template <typename T> using ArchiveResult = std::variant<T, ArchiveFailure>;

// url present, no group, no source path, every flag false; the SHA-1 lower-cased.
FileEntry make_file_entry(std::string path, std::string url, std::string sha1, uint64_t size);
// A file of an override folder, copied from its source path.
FileEntry override_entry(packs::OverrideFile f);
// java absent; minecraft as text; loaderType the loader's type ("vanilla" when empty).
ContentManifest build_content_manifest(std::string label, const Json &minecraft, const Json &loader,
                                       std::vector<FileEntry> files);
// The `value` of the first of the file's `hashes` whose `algo` is 1 (SHA-1); "" when none.
std::string curseforge_sha1(const Json &file);
// A non-negative integer as itself; anything else 0.
uint64_t count_value(const Json &v);

// The index's files (client-side ones), then the files of `overrides` and `client-overrides`,
// each replacing an entry of the same path at its place.
ArchiveResult<ContentManifest> read_mrpack(const std::string &pack_id, const std::string &label,
                                           const std::filesystem::path &archive,
                                           const ProgressText &progress);
// The same as a plain result.
util::Result<ContentManifest> parse_mrpack(const std::string &pack_id, const std::string &label,
                                           const std::filesystem::path &archive,
                                           const ProgressText &progress);

// The kept files of manifest.json (`required` not false) looked up with two POSTs to CurseForge
// (none when no file is kept), then the files of the manifest's override folder.
ArchiveResult<ContentManifest> read_curseforge_zip(const std::string &pack_id,
                                                   const std::string &label,
                                                   const std::filesystem::path &archive,
                                                   const ProgressText &progress);
util::Result<ContentManifest> parse_curseforge_zip(const std::string &pack_id,
                                                   const std::string &label,
                                                   const std::filesystem::path &archive,
                                                   const ProgressText &progress);

} // namespace sources
