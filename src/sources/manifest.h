#pragma once
// The installable content of one pack version, as the resolver hands it to install and launch.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sources {

// One file of a pack, below the pack folder.
struct FileEntry {
    std::string path; // "/" separators
    std::string sha1; // lower-case hex; may be empty
    std::optional<std::string> url;
    std::optional<std::string> group;
    std::optional<std::filesystem::path> sourcePath; // copied instead of downloaded
    uint64_t size = 0;                               // 0 = unknown
    bool inAnyProfile = false;
    bool offByProfile = false;
    bool fromOverrides = false;
};

struct ContentManifest {
    std::optional<uint64_t> java; // Java major version the pack asks for
    std::string version;
    std::string minecraft;
    std::string loaderType = "vanilla";
    std::string loaderVersion;
    std::vector<FileEntry> files;
};

} // namespace sources
