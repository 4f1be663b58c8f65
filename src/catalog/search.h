#pragma once
// "mods:search": one page of mods that fit a pack, from Modrinth, CurseForge or the own list.
#include <cstdint>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace catalog {

inline constexpr uint64_t kSearchPageSize = 20;

// One Modrinth search page: each facet text in an array of its own, by relevance with a query
// and by downloads without one.
util::Result<util::Json> modrinth_search(const std::string &query, const util::Json &facets,
                                         uint64_t offset);

// {packId, query, offset, source} -> {total, items, mc, loader, pageSize}.
util::Result<util::Json> search_mods(const util::Json &args);

} // namespace catalog
