/*
 * Tells a pack archive's format by which index member it holds, then hands the path to
 * sources::import_pack_archive with the name and version read from that index. The Modrinth index
 * is tried first, so an archive with both indexes is imported as "mrpack".
 */
#include "porting/archive.h"

#include "packs/tool.h"
#include "porting/instances.h"
#include "sources/custom_packs.h"
#include "sources/pack_list.h"

namespace porting {

util::Result<std::string> import_archive(const std::filesystem::path &path) {
    using util::Json;
    bool too_big = false;
    auto index = packs::tar_read_member(path, "modrinth.index.json", &too_big);
    // Tested before the index itself, so an oversized member ends the import here instead of
    // falling through to the CurseForge branch.
    if (too_big)
        return util::err(packs::kDamagedPackText);
    if (index) {
        Json doc;
        std::string error;
        if (!util::try_parse(*index, doc, &error))
            return util::err(error);
        const Json &version = util::member(doc, "versionId");
        return sources::import_pack_archive(
            path, sources::stringify_value(util::member(doc, "name")),
            version.is_string() ? version.get<std::string>() : "1.0", "mrpack");
    }
    Json manifest;
    if (auto text = packs::tar_read_member(path, "manifest.json", &too_big))
        (void)util::try_parse(*text, manifest); // an invalid manifest counts as an empty one
    if (too_big)
        return util::err(packs::kDamagedPackText);
    // An absent or invalid manifest has no such object either, so those cases end in this same
    // refusal.
    if (!util::member(manifest, "minecraft").is_object())
        return util::err("Это не файл сборки Modrinth (.mrpack) или CurseForge (.zip)");
    const Json &version = util::member(manifest, "version");
    return sources::import_pack_archive(
        path, sources::stringify_value(util::member(manifest, "name")),
        version.is_string() ? version.get<std::string>() : "1.0", "curseforge");
}

} // namespace porting
