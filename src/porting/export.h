#pragma once
// An installed pack written as a Modrinth pack archive (.mrpack): mods that Modrinth knows by
// their SHA-1 as download links, every other jar and the pack's settings folders inside.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "util/json.h"
#include "util/result.h"

namespace porting {

struct HashedFile {
    std::string name;
    std::string sha1;
    uint64_t size = 0;
    std::string sha512;
};

// The first pack of the cached list whose id is a string equal to the argument's text.
std::optional<util::Json> find_pack_by_id(const util::Json &id);
// The readable jars among `paths` (by their names in the mods folder of `pack`) with their
// digests, in order.
std::vector<HashedFile> hash_files(const platform::Folder &pack,
                                   const std::vector<std::filesystem::path> &paths);
// The index's `dependencies`: `minecraft` and the loader's key, of the installed version when
// there is one; no loader key when its version is not known.
util::Json dependencies(const util::Json &pack);
// -> {linked, bundled, leftOut (the links in the copied folders that were not followed)}.
util::Result<util::Json> export_mrpack(const util::Json &pack, const std::filesystem::path &target);
// Builds the archive from the jars and Modrinth's answer in `work` and puts it at `target`;
// `pack_dir` is null for a pack without a folder.
util::Result<util::Json> write_mrpack(const util::Json &pack, const platform::Folder *pack_dir,
                                      const std::vector<HashedFile> &jars, const util::Json &known,
                                      const std::filesystem::path &work,
                                      const std::filesystem::path &target);

} // namespace porting
