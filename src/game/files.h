#pragma once
// Game files on disk: JSON documents, the "present" test, and the fetch that reuses other
// launchers' copies before it downloads the rest on the pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

namespace api {
class ProgressSink;
} // namespace api

namespace game {

namespace fs = std::filesystem;
using Json = util::Json;

// The parsed file, or none on any read or parse error.
std::optional<Json> read_json(const fs::path &path);
// Parent folders created, then the value written compactly; the system's error text on failure.
util::Status write_json(const fs::path &path, const Json &value);
// The file's length equals `expected`; with `expected` 0, the file is not empty.
bool file_ok(const fs::path &path, uint64_t expected);

// A member that is a non-negative integer, else 0 (sizes in outside documents).
uint64_t size_field(const Json &object, std::string_view key);
// A member that is 40 hex digits, lower-cased; none for anything else.
std::optional<std::string> sha1_field(const Json &object, std::string_view key);

// Stage "game", no fraction; nothing when `sink` is null.
void report(api::ProgressSink *sink, const std::string &text);
// A progress callback of net::download that does nothing.
void ignore_progress(void *ctx, int64_t delta);

// Workers of the game-file pool.
inline constexpr size_t kFileWorkers = 32;

// Makes the items present: items without an address or already present are dropped; the rest
// are copied from other launchers' folders (`root_name` "versions", "libraries" or "assets"
// below each) when a copy of the right size and SHA-1 is there, and downloaded otherwise.
// `label` names the files in progress texts.
util::Status fetch_files(const std::vector<net::DownloadItem> &items, std::string_view root_name,
                         const std::string &label, api::ProgressSink *sink);

} // namespace game
