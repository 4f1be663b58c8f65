#pragma once
// Override folders: the files a pack archive (or a curated override archive) carries to be
// copied as they are into the pack folder, extracted once per pack and version into `.cache`.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace packs {

namespace fs = std::filesystem;

using ProgressText = std::function<void(const std::string &)>;

// One regular file of an extracted override folder.
struct OverrideFile {
    std::string path; // relative to the override root, "/" separators, inside it
    std::string sha1; // lower-case hex of its content
    fs::path source;  // the file in the cache
};

// The files of `sub` (the whole archive when empty) of the archive `source`: a local archive,
// or an address starting with "http" downloaded once to `.cache/overrides/{key}.zip`. The
// archive is extracted once to `.cache/overrides/{pack id}-{label made safe}` and that folder is
// used from then on. The pack id must be a safe id. `unreadable` is set when the failure is the
// archive itself: the tool could not extract it.
util::Result<std::vector<OverrideFile>>
prepare_overrides(const std::string &source, const std::string &pack_id, const std::string &label,
                  const std::optional<std::string> &sub, const ProgressText &progress,
                  bool *unreadable = nullptr);

// Appends every regular file below `folder` (depth first, in name order) with its path relative
// to `root`. Links, FIFOs, devices and names the path guard refuses are skipped, never followed.
util::Status scan_override_files(const fs::path &root, const fs::path &folder,
                                 std::vector<OverrideFile> &out);

} // namespace packs
