/*
 * Builds the pack list in three passes over one JSON array: curated packs from a document fetched
 * over the network, imported packs resolved on threads, custom packs read from the store. A failed
 * fetch or a failed import becomes an error entry, so the other passes still show their packs. The
 * finished list stays until it is cleared or a forced build replaces it. Curated entries in it
 * carry only a summary of their versions, so find_pack uses the list to learn a pack's source and
 * then takes the full object from the curated document saved by the same build.
 */
#include "sources/pack_list.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <vector>

#include "api_base/text.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/catalog.h"
#include "sources/curated.h"
#include "sources/side_by_side.h"
#include "store/store.h"

namespace sources {

namespace {

// The last built list and the last curated document, each behind its own lock and only
// locked to copy a value in or out.
std::mutex g_list_mu;
std::optional<Json> g_list;
std::mutex g_curated_mu;
std::optional<Json> g_curated;

// Ids name the pack's folders: only a non-empty plain id gets into the list.
bool has_usable_id(const Json &item) {
    const std::string id = api::string_or_empty(util::member(item, "id"));
    return !id.empty() && api::is_safe_id(id);
}

std::string curated_address() {
    // A named copy, because `url` below refers into it.
    const Json settings = store::settings();
    // The "dev" channel wins over a manifestUrl in the settings; without it, a manifestUrl that is
    // not a string falls back to the default address.
    if (util::member(settings, "channel") == "dev")
        return net::endpoints().dev_manifest_url;
    const Json &url = util::member(settings, "manifestUrl");
    return url.is_string() ? url.get<std::string>() : store::default_manifest_url();
}

// The changing time makes every request address a new one, so a cache on the way cannot answer
// with an older document. "list.json" gets "?t=..." and "list.json?a=1" gets "&t=...".
std::string with_time(const std::string &address) {
    return fmt::format("{}{}t={}", address, address.find('?') == std::string::npos ? "?" : "&",
                       store::now_ms());
}

Json curated_entry(const Json &pack) {
    if (util::member(pack, "source") == "curseforge")
        return set_group(resolve_pack_entry(pack, "curseforge"), "zelto");
    Json entry = pack;
    entry["versions"] = summarize_versions(util::member(pack, "versions"));
    // Overwrites whatever source the document names; find_pack tests for this value to know that
    // the full object must come from the curated document.
    entry["source"] = "manifest";
    entry["group"] = "zelto";
    return entry;
}

void add_curated(Json &list) {
    auto document = net::get_json(with_time(curated_address()));
    if (!document) {
        // A failed request leaves g_curated as it was and puts one error entry where the curated
        // packs would be.
        list.push_back(curated_error_entry(document.error()));
        return;
    }
    {
        std::lock_guard lk(g_curated_mu);
        g_curated = *document;
    }
    for (const Json &pack : util::list(*document, "packs"))
        if (has_usable_id(pack))
            list.push_back(curated_entry(pack));
}

// Copies the array out, so the store lock is free again before the caller starts its threads.
Json store_array(const char *key) {
    auto guard = store::lock();
    const Json &value = util::member(guard.doc(), key);
    return value.is_array() ? value : Json::array();
}

Json resolve_imported_entry(const Json &record) {
    const std::string source = stringify_value(util::member(record, "source"));
    return set_group(resolve_pack_entry(record, source), "imported");
}

// One thread per record, all started before any is waited for; joined in record order.
void add_imported(Json &list) {
    // Held by pointer because the thread inside a SideBySide keeps its `this`, so the object must
    // not move when the vector grows.
    std::vector<std::unique_ptr<SideBySide<Json>>> pending;
    for (const Json &record : store_array("importedPacks")) {
        if (!has_usable_id(record))
            continue;
        // Both functions take their own copy of the record: the array being looped over is a
        // temporary that is gone after this loop, while threads may still be running.
        pending.push_back(std::make_unique<SideBySide<Json>>(
            [record] { return resolve_imported_entry(record); },
            [record](const std::string &what) {
                return set_group(
                    pack_error_entry(record, stringify_value(util::member(record, "source")), what),
                    "imported");
            }));
    }
    for (auto &p : pending)
        list.push_back(p->take());
}

void add_custom(Json &list) {
    // Held for the whole loop, since the records are read in place and not copied.
    auto guard = store::lock();
    for (const Json &record : util::list(guard.doc(), "customPacks"))
        if (has_usable_id(record))
            list.push_back(custom_entry(record));
}

} // namespace

std::string stringify_value(const Json &v) {
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_null())
        return "";
    return util::dump_compact(v);
}

Json set_group(Json entry, std::string_view group) {
    if (entry.is_object())
        entry["group"] = group;
    return entry;
}

// The list lock is not held during the build, so readers never wait on the network behind it. Two
// callers that both find no list both build one, and the later to finish is the one kept.
Json load_pack_list(bool force) {
    if (!force) {
        std::lock_guard lk(g_list_mu);
        if (g_list)
            return *g_list;
    }
    Json list = Json::array();
    add_curated(list);
    add_imported(list);
    add_custom(list);
    std::lock_guard lk(g_list_mu);
    g_list = list;
    return list;
}

std::optional<Json> find_pack(std::string_view id) {
    // `found` points into this copy, so it has to live until the function returns.
    const Json list = load_pack_list(false);
    const Json *found = nullptr;
    for (const Json &entry : list) {
        const Json &own = util::member(entry, "id");
        if (own.is_string() && own.get<std::string>() == id) {
            found = &entry;
            break;
        }
    }
    if (!found)
        return std::nullopt;
    if (util::member(*found, "source") != "manifest")
        return *found;

    Json document;
    {
        std::lock_guard lk(g_curated_mu);
        if (!g_curated)
            return std::nullopt;
        document = *g_curated;
    }
    for (const Json &pack : util::list(document, "packs")) {
        const Json &own = util::member(pack, "id");
        if (own.is_string() && own.get<std::string>() == id) {
            // Resolved the curated way whatever source the document gives it.
            Json copy = pack;
            copy["source"] = "manifest";
            return copy;
        }
    }
    return std::nullopt;
}

void clear_pack_list_cache() {
    // The curated document stays; the next successful fetch replaces it.
    std::lock_guard lk(g_list_mu);
    g_list.reset();
}

namespace testing {
void reset_caches() {
    // Takes and releases the list lock before the curated lock is taken, so the two are never held
    // together.
    clear_pack_list_cache();
    std::lock_guard lk(g_curated_mu);
    g_curated.reset();
}
} // namespace testing

} // namespace sources
