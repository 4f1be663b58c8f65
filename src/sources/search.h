#pragma once
// Pack search in the Modrinth or CurseForge catalogue, one page of 20 in one shape for both.
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace sources {

using Json = util::Json;

// {source, query, offset, mc} → {total, pageSize, items}; a failed request answers its text.
util::Result<Json> search_packs(const Json &args);
// Every "."-piece (after one optional "+") is a run of digits that fits 32 bits; "" is not.
bool is_numeric_version(const Json &value);

} // namespace sources
