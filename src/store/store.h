#pragma once
// The launcher's one JSON document, launcher.json, behind one process-wide lock.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace store {

using Json = util::Json;
namespace fs = std::filesystem;

// Read and write access to the whole document until released. The first lock in the
// process loads it. Not re-entrant: never call settings() or pack_settings() while held.
class Guard {
  public:
    explicit Guard(std::unique_lock<std::mutex> lk, Json &doc) : lk_(std::move(lk)), doc_(&doc) {}
    Json &doc() { return *doc_; }
    Json &operator*() { return *doc_; }
    Json *operator->() { return doc_; }

  private:
    std::unique_lock<std::mutex> lk_;
    Json *doc_;
};

Guard lock();
// Writes the locked document to launcher.json: launcher.json.tmp written and flushed, renamed
// over the file, the folder flushed. Errors are silent. An unusable file found at the load is
// kept as launcher.json.broken-<ms> before the first save replaces it.
void save(Guard &g);

// The document of launcher.json as the first lock loads it: an unusable file, or a root that
// is not an object, gives an empty object; the four guaranteed keys are added and the former
// manifest address is migrated. Nothing is written.
Json load();
void load_once();

// The effective settings: the defaults overlaid with the stored `settings` (a `gameDir` that is
// not a non-empty absolute path keeps the default). `curseforgeApiKey` is answered as plain text.
// Takes the lock.
Json settings();
// Copies the members of an object patch into `settings` (a plain `curseforgeApiKey` is stored
// in the protected form, "" when protection fails), saves, answers settings().
Json set_settings(const Json &patch);
// settings() with the pack's non-empty memoryMb, jvmArgs and javaPath overrides.
Json pack_settings(std::string_view pack_id);
// Stores or (for null and "") removes the pack's memoryMb, jvmArgs, javaPath; saves; answers
// the pack's stored overrides.
Json set_pack_settings(std::string_view pack_id, const Json &patch);

fs::path data_dir();
fs::path file_path();
// The effective gameDir as a path. Takes the lock.
fs::path game_dir();
// The game folder joined with one plain folder name; nothing for any other name (empty, ".",
// "..", "/" or "\" inside, an absolute path, NUL or control characters, invalid UTF-8).
// Takes the lock.
std::optional<fs::path> instance_dir(std::string_view name);

uint64_t now_ms();

enum class Direction { Protect, Unprotect };
std::optional<std::string> dpapi_transform(std::string_view bytes, Direction dir);
// "dpapi:" + Base64 of the protected bytes; nothing when protection fails.
std::optional<std::string> protect_text(std::string_view secret);
// The secret of a "dpapi:" value; nothing when it cannot be unprotected.
std::optional<std::string> unprotect_text(std::string_view stored);

// The current and the former default address of the curated pack list.
std::string default_manifest_url();
std::string former_manifest_url();

// Tests only: forget the loaded document so the next lock loads the file again.
void reset_for_tests();

} // namespace store
