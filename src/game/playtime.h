#pragma once
// Play time per pack under the store key "playtime": {"ms": total, "last": end of last run}.
#include <cstdint>
#include <string_view>

#include "util/json.h"

namespace game {

// The new record after a run from start_ms to now_ms, ended at last_ms; a clock that went
// back during the run adds nothing.
util::Json playtime_record(const util::Json &old, uint64_t start_ms, uint64_t now_ms,
                           uint64_t last_ms);
// Adds the run that started at start_ms and ends now to the pack's record and saves.
void add_play_time(std::string_view pack_id, uint64_t start_ms);
// A copy of playtime[pack_id] (any value stored there), null when absent.
util::Json play_time(std::string_view pack_id);

} // namespace game
