#pragma once
// The curated list's formats: the summary of a curated version for the pack list, the built
// description of a custom pack, the error entry that stands for a list that could not be
// fetched, and the hardware profiles' file-name test.
#include <string>
#include <string_view>

#include "util/json.h"

namespace sources {

using Json = util::Json;

// True when `off` is an array and one of its text elements, lower-cased, starts the lower-cased
// last segment of `path`. Other elements are skipped; "" matches every file.
bool match_name_prefix(const Json &off, std::string_view path);

// One summary per element of a curated pack's `versions`: version, date, changelog, the
// optional groups and the profiles with the `mods` they switch off.
Json summarize_versions(const Json &versions);

// "Forge", "NeoForge", "Fabric", "Quilt"; "без модов" for vanilla and ""; other types unchanged.
std::string loader_label(const Json &loader);
// "Своя сборка · Minecraft {} · {}" from the record's minecraft and loader.
std::string custom_description(const Json &record);
// The list entry of a custom pack record.
Json custom_entry(const Json &record);

// The entry that takes the place of the curated packs when their list cannot be fetched.
Json curated_error_entry(std::string_view fetch_error);

} // namespace sources
