#pragma once
// Content resolution: one pack version, whatever its source, turned into a ContentManifest.
#include <string>

#include "sources/archives.h"
#include "sources/manifest.h"
#include "util/json.h"
#include "util/result.h"

namespace sources {

// `pack` as find_pack answers it; by its `source`: "file", "custom", "modrinth", "curseforge",
// anything else the curated way. Version ids and file ids from the catalogue name cache files
// only when they are safe ids.
util::Result<ContentManifest> resolve_content(const Json &pack, const std::string &label,
                                              const ProgressText &progress);

// `downloadUrl` when a non-empty string, else the file CDN's "files/{id/1000}/{id%1000}/{name}".
std::string build_curseforge_download_url(const Json &file);

} // namespace sources
