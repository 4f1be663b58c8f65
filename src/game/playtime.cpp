/*
 * Keeps a running total of play time per pack in the shared store document, holding the store lock
 * for each whole read or update.
 */
#include "game/playtime.h"

#include <string>

#include "store/store.h"

namespace game {

util::Json playtime_record(const util::Json &old, uint64_t start_ms, uint64_t now_ms,
                           uint64_t last_ms) {
    const util::Json &ms = util::member(old, "ms");
    uint64_t total = 0;
    // A non-negative number may be held as signed or unsigned; anything else counts as 0. With ms
    // 1000, a run from 5000 to 8000 gives 4000.
    if (ms.is_number_unsigned())
        total = ms.get<uint64_t>();
    else if (ms.is_number_integer() && ms.get<int64_t>() >= 0)
        total = static_cast<uint64_t>(ms.get<int64_t>());
    if (now_ms >= start_ms)
        total += now_ms - start_ms;
    return util::Json{{"ms", total}, {"last", last_ms}};
}

void add_play_time(std::string_view pack_id, uint64_t start_ms) {
    store::Guard g = store::lock();
    util::Json &doc = g.doc();
    if (!doc.contains("playtime") || !doc["playtime"].is_object())
        doc["playtime"] = util::Json::object();
    util::Json &table = doc["playtime"];
    const std::string key(pack_id);
    const uint64_t now = store::now_ms();
    util::Json record = playtime_record(util::member(table, key), start_ms, now, store::now_ms());
    table[key] = std::move(record);
    store::save(g);
}

util::Json play_time(std::string_view pack_id) {
    store::Guard g = store::lock();
    // The returned copy is made before the guard releases the document.
    return util::member(util::member(g.doc(), "playtime"), pack_id);
}

} // namespace game
