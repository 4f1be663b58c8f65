#pragma once
// A pack archive file (a Modrinth .mrpack or a CurseForge export) imported as a new pack.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace porting {

// Its content decides the kind, not its extension -> the new pack's id.
util::Result<std::string> import_archive(const std::filesystem::path &path);

} // namespace porting
