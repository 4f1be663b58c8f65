#pragma once
// The one list of every pack the player can choose: the makers' curated packs, the imported
// catalogue and archive packs, the player's own packs. The last built list and the last
// curated document are kept for the readers that need one pack by id.
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace sources {

using Json = util::Json;

// A JSON string as it is, null as "", any other value as its compact JSON text.
std::string stringify_value(const Json &v);
// The entry with `group` set: in its place when the key exists, appended otherwise.
Json set_group(Json entry, std::string_view group);

// Curated entries (or the one error entry), then imported, then custom packs. Never fails.
// With force false a list built before is answered as it is.
Json load_pack_list(bool force);
// The pack with that id: for a curated pack the whole object of the curated document, for every
// other source a copy of its list entry. None when the id is not in the list.
std::optional<Json> find_pack(std::string_view id);
// Forgets the built list, so the next reader builds it again (after a pack is added or removed).
void clear_pack_list_cache();

namespace testing {
// Empties the list cache and the curated document cache.
void reset_caches();
} // namespace testing

} // namespace sources
