#pragma once
// The game folder's `.cache`: downloaded pack archives, imported archives, override folders.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace packs {

namespace fs = std::filesystem;

// The gameDir setting joined with ".cache". Takes the store lock.
fs::path get_cache_dir();

// Copies the file `source` (a regular file; links to one are followed, it is the player's own
// choice) into `folder` under `name`, which must not exist yet. The bytes go to a private
// folder beside it first and are renamed into place, so no link at `name` is ever written
// through and a failed copy leaves nothing. `folder` and its parents are made when missing.
util::Status copy_file_into(const fs::path &source, const fs::path &folder,
                            const std::string &name);

} // namespace packs
