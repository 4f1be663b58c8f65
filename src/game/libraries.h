#pragma once
// Libraries of a version description: rules, de-duplication keys, Maven paths, the merged list
// of loader and vanilla libraries, their files and the classpath.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/download.h"
#include "util/json.h"
#include "util/result.h"

namespace game {

namespace fs = std::filesystem;
using Json = util::Json;

// One entry of `libraries` that passed its rules.
struct Library {
    std::string key;                      // game::library_key of the name
    std::string path;                     // below `libraries`, "/"-separated
    std::string url = {};                 // may be empty
    std::optional<std::string> sha1 = {}; // 40 lower-case hex digits
    uint64_t size = 0;
};

// Whether a `rules` value lets the entry apply on this OS (not a list: allowed).
bool rules_allow(const Json &rules);
// group:artifact[:classifier] of a Maven name (the part before "@").
std::string library_key(std::string_view name);
// group/as/folders/artifact/version/artifact-version[-classifier].extension.
std::string maven_path(std::string_view name);

// The allowed libraries of a description, in document order.
std::vector<Library> collect_libraries(const Json &version);
// The loader's libraries, then the vanilla ones, each key kept once (the first wins).
std::vector<Library> merge_libraries(const std::optional<Json> &profile, const Json &vanilla);
// One item per library, same order, below `libraries_root`; an error when a library's path
// would leave that folder.
util::Result<std::vector<net::DownloadItem>> library_files(const std::vector<Library> &libraries,
                                                           const fs::path &libraries_root);
// The library files in order, then the version jar, joined with the OS classpath separator.
std::string classpath(const std::vector<net::DownloadItem> &library_items, const fs::path &jar);

} // namespace game
