#pragma once
// The Java runtime a pack runs on: the player's own `javaPath`, or one Adoptium build per major
// version kept below the game folder in `.java/<major>`, fetched once and shared by all packs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sources/manifest.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace install {

namespace fs = std::filesystem;

// The Java executable for the pack: the setting when set, else a runtime made present.
util::Result<fs::path> ensure_java(std::string_view pack_id,
                                   const sources::ContentManifest &manifest,
                                   api::ProgressSink &sink);

// The manifest's own `java`, else what its Minecraft version needs (8, 17, 21 or 25).
uint64_t choose_java_major(const sources::ContentManifest &manifest);

// The first `<entry>/bin/java` below the folder's entries that is a regular file.
std::optional<fs::path> find_javaw(const fs::path &folder);

// Lower-case hex SHA-256 of the file, or the system's error text.
util::Result<std::string> hash_file_sha256(const fs::path &path);

} // namespace install
