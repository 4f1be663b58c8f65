/*
 * Gathers what the catalogue needs to know about a pack and keeps the shared state around it. A
 * pack id is checked, looked up in the pack list and combined with the pack's definition and mods
 * folder into a PackContext, a snapshot that file choice and record writes then work from. Because
 * the snapshot can grow stale during a download, the checked record write looks at the store again
 * under its lock. The makers' mod list is cached in one process-wide slot with its own mutex, and
 * a separate map holds one mutex per pack. The text and number helpers give names and JSON values
 * one common reading.
 */
#include "catalog/context.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

#include "api_base/text.h"
#include "catalog/pack_folder.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "sources/custom_packs.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "util/utf8.h"

namespace catalog {

namespace {

constexpr uint64_t kOwnListLifetimeMs = 300000;
constexpr const char *kNoModsText = "В эту сборку нельзя ставить моды";
constexpr const char *kOwnListOldText = "Каталог модов Zelto на сайте ещё не обновлён";

using sources::stringify_value;

// `mu` guards both other members; an empty `fetchedAt` means nothing is cached, whatever
// `document` holds.
struct OwnListSlot {
    std::mutex mu;
    std::optional<uint64_t> fetchedAt;
    Json document;
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
OwnListSlot &own_list_slot() {
    static OwnListSlot slot;
    return slot;
}

std::string loader_type(const Json &holder) {
    const Json &type = util::member(util::member(holder, "loader"), "type");
    return type.is_string() ? type.get<std::string>() : std::string();
}

// The project ids in the pack definition's Modrinth CDN addresses ("<host>/data/<id>/...").
std::set<std::string> shipped_modrinth_ids(const Json &definition) {
    std::set<std::string> ids;
    const std::string marker = net::endpoints().modrinth_cdn_host + "/data/";
    for (const Json &version : util::list(definition, "versions"))
        for (const Json &file : util::list(version, "files")) {
            const std::string url = stringify_value(util::member(file, "url"));
            const size_t at = url.find(marker);
            if (at == std::string::npos)
                continue;
            const std::string rest = url.substr(at + marker.size());
            // The id ends at the first slash or at a second marker, whichever comes first:
            // "<host>/data/abc/versions/x.jar" gives "abc". With neither present both searches
            // return npos, and substr takes the whole remainder.
            ids.insert(rest.substr(0, std::min(rest.find('/'), rest.find(marker))));
        }
    return ids;
}

// The own list lies beside the pack manifest: "a/b/manifest.json" gives "a/b/", with the slash
// kept because the caller appends "mods.json" directly. A manifest on the raw file host is the
// exception and maps to the makers' pages address.
std::string own_list_base() {
    const std::string manifest = stringify_value(util::member(store::settings(), "manifestUrl"));
    if (manifest.find(net::endpoints().raw_file_host) != std::string::npos)
        return net::endpoints().makers_pages;
    const size_t slash = manifest.rfind('/');
    return slash == std::string::npos ? manifest : manifest.substr(0, slash + 1);
}

// "Forge", "NeoForge", "Fabric", and "Quilt" for every other loader, as the own list names them.
std::string loader_display_name(std::string_view loader) {
    if (loader == "neoforge")
        return "NeoForge";
    if (loader == "fabric")
        return "Fabric";
    if (loader == "forge")
        return "Forge";
    return "Quilt";
}

// Only packs the player added are looked up in the store; for the makers' packs the answer is true
// without a search. The caller must hold the store lock, as `store_doc` is the live document.
bool still_listed(const Json &store_doc, const PackContext &context) {
    return !context.addedByPlayer || sources::is_added_pack(store_doc, context.packId);
}

// Works on the live store document, so the caller holds the store lock and saves afterwards. A
// record already under `key` is replaced, while the pack's other records stay.
void put_user_mod(Json &store_doc, std::string_view pack_id, const std::string &key, Json record) {
    Json &all = store_doc["userMods"];
    // Anything but an object here is not a record list the store ever wrote: start afresh.
    if (!all.is_object())
        all = Json::object();
    Json &mods = all[std::string(pack_id)];
    if (!mods.is_object())
        mods = Json::object();
    mods[key] = std::move(record);
}

// Guards the map below, not the pack mutexes stored in it.
std::mutex g_pack_locks_mu;
std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> g_pack_locks;

} // namespace

bool is_pack_id(std::string_view id) {
    return !id.empty() && api::is_safe_id(id);
}

// Returns a copy, since the list it searches is local to the call.
Json find_list_entry(std::string_view pack_id) {
    const Json list = sources::load_pack_list(false);
    if (list.is_array())
        for (const Json &e : list) {
            const Json &id = util::member(e, "id");
            if (id.is_string() && id.get<std::string>() == pack_id)
                return e;
        }
    return Json();
}

util::Result<PackContext> load_pack_context(std::string_view pack_id) {
    if (!is_pack_id(pack_id))
        return util::err(kChoosePackText);
    const Json entry = find_list_entry(pack_id);
    if (!entry.is_object())
        return util::err(kChoosePackText);
    // A pack without a definition is still accepted: the null stands in for it, giving no shipped
    // ids and no fallback loader.
    const Json definition = sources::find_pack(pack_id).value_or(Json());
    // The list entry's loader wins; the definition is asked only when the entry names none as
    // text.
    std::string loader = loader_type(entry);
    if (loader.empty())
        loader = loader_type(definition);
    const std::string minecraft = stringify_value(util::member(entry, "minecraft"));
    // This refusal is what lets users of PackContext rely on a non-empty version and a real mod
    // loader.
    if (minecraft.empty() || loader.empty() || loader == "vanilla")
        return util::err(kNoModsText);
    auto dir = store::instance_dir(pack_id);
    if (!dir)
        return util::err(kChoosePackText);
    PackContext context{.packId = std::string(pack_id),
                        .minecraft = minecraft,
                        .loader = loader,
                        .modsDir = *dir / "mods",
                        .modrinthIds = shipped_modrinth_ids(definition),
                        .addedByPlayer = util::member(entry, "group") == "imported" ||
                                         util::member(entry, "group") == "custom"};
    // A FIFO, a device or a folder under a mod's name is no mod: only a file counts as there.
    for (const std::string &name : list_pack_files(pack_id, "mods"))
        context.modsDirNames.insert(lower_text(name));
    return context;
}

// Serves the cached list while it is younger than kOwnListLifetimeMs, otherwise downloads it
// again. A failed download or a list in the old form leaves the slot untouched, so the next call
// tries again.
util::Result<Json> fetch_own_catalog() {
    OwnListSlot &slot = own_list_slot();
    {
        std::lock_guard lk(slot.mu);
        if (slot.fetchedAt && store::now_ms() - *slot.fetchedAt < kOwnListLifetimeMs)
            return slot.document;
    }
    // The slot's mutex is not held here, so a slow download does not block others at the slot. The
    // time in the query makes each address differ, which keeps HTTP caches from answering with an
    // old copy.
    auto body = net::get_json(fmt::format("{}mods.json?t={}", own_list_base(), store::now_ms()));
    if (!body)
        return body;
    // One entry without a `files` array rejects the whole list, before it can be cached.
    if (body->is_array())
        for (const Json &mod : *body)
            if (!util::member(mod, "files").is_array())
                return util::err(kOwnListOldText);
    // The age counts from the end of the download. The return value is copied while this lock is
    // still held.
    std::lock_guard lk(slot.mu);
    slot.fetchedAt = store::now_ms();
    slot.document = *body;
    return slot.document;
}

// For example, type 1 comes before type 2 whatever their dates.
bool release_before(const Json &a, const Json &b, std::string_view date_key) {
    const auto ra = non_negative(util::member(a, "releaseType"));
    const auto rb = non_negative(util::member(b, "releaseType"));
    if (ra != rb) // an unknown type (none) sorts before every number
        return ra < rb;
    // Dates are compared as text, the greater first: "2024-05-02" comes before "2024-05-01". This
    // matches time order only while the dates share one format that sorts by year, month and day.
    return stringify_value(util::member(a, date_key)) > stringify_value(util::member(b, date_key));
}

bool compare_release_date(const Json &a, const Json &b) {
    return release_before(a, b, "date");
}

// A file's `gameVersions` mixes Minecraft versions and loader names, so for 1.20.1 on Fabric it
// must hold both "1.20.1" and "Fabric", in either order.
std::optional<Json> pick_catalog_file(const Json &entry, const PackContext &context) {
    const std::string loader = loader_display_name(context.loader);
    std::vector<Json> kept;
    for (const Json &file : util::list(entry, "files")) {
        bool has_mc = false, has_loader = false;
        for (const Json &v : util::list(file, "gameVersions")) {
            const std::string text = stringify_value(v);
            has_mc = has_mc || text == context.minecraft;
            has_loader = has_loader || text == loader;
        }
        if (has_mc && has_loader)
            kept.push_back(file);
    }
    // The sort is stable, so files equal in type and date keep the list's order and the first
    // listed is chosen.
    std::stable_sort(kept.begin(), kept.end(), compare_release_date);
    if (kept.empty())
        return std::nullopt;
    return kept.front();
}

// "neoforge" has no branch of its own: it gets 6, as does any name not tested here.
int curseforge_loader_type(std::string_view loader) {
    if (loader == "forge")
        return 1;
    if (loader == "fabric")
        return 4;
    if (loader == "quilt")
        return 5;
    return 6;
}

// Number and text ids go through the same conversion, so records are found by the id's text. The
// source prefix keeps equal ids from different catalogues apart.
std::string mod_key(std::string_view source, const Json &id) {
    return fmt::format("{}:{}", source, stringify_value(id));
}

// The reference points into the store document, but the return by value copies it before the guard
// is released.
Json read_user_mods(std::string_view pack_id) {
    auto g = store::lock();
    const Json &mods = util::member(util::member(g.doc(), "userMods"), pack_id);
    return mods;
}

bool has_record(const Json &mods, const std::string &key) {
    return !util::member(mods, key).is_null();
}

void store_user_mod(std::string_view pack_id, const std::string &key, Json record) {
    auto g = store::lock();
    put_user_mod(g.doc(), pack_id, key, std::move(record));
    store::save(g);
}

// Use this form after a download, when the pack may have been removed since the context was built;
// the other overload writes without asking.
util::Status store_user_mod(const PackContext &context, const std::string &key, Json record) {
    auto g = store::lock();
    if (!still_listed(g.doc(), context))
        return util::err(kPackGoneText);
    put_user_mod(g.doc(), context.packId, key, std::move(record));
    store::save(g);
    return {};
}

// The answer holds only for the moment of the call, as the store lock is released on return. A
// write that depends on it belongs in store_user_mod, which tests and writes under one lock.
bool pack_still_listed(const PackContext &context) {
    auto g = store::lock();
    return still_listed(g.doc(), context);
}

bool has_path_separator(std::string_view name) {
    return name.find_first_of("/\\") != std::string_view::npos;
}

bool is_plain_file_name(std::string_view name) {
    return api::join_safe_name({}, name).ok() && !name.ends_with(".part");
}

std::unique_lock<std::mutex> lock_pack(std::string_view pack_id) {
    std::shared_ptr<std::mutex> mu;
    {
        // This lock covers only the lookup. Waiting for a pack's mutex while holding it would
        // stall installs into every other pack too.
        std::lock_guard lk(g_pack_locks_mu);
        auto it = g_pack_locks.find(pack_id);
        if (it == g_pack_locks.end())
            it = g_pack_locks.emplace(std::string(pack_id), std::make_shared<std::mutex>()).first;
        mu = it->second;
    }
    // The map never drops an entry, so the mutex outlives this lock.
    return std::unique_lock<std::mutex>(*mu);
}

std::string lower_text(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system language; under Turkish rules "I"
    // would become a dotless letter and file names would stop matching.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Trims whole code points rather than bytes, so a multi-byte space is removed entirely and no
// character is cut in two. Text of nothing but white space becomes empty.
std::string trim_text(std::string_view text) {
    std::u32string u = util::to_u32(text);
    size_t begin = 0, end = u.size();
    while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(u[begin])))
        ++begin;
    while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(u[end - 1])))
        --end;
    return util::from_u32(std::u32string_view(u).substr(begin, end - begin));
}

// Signed and unsigned storage are both accepted: 5 gives 5, while -1, 1.5 and the text "5" give
// none.
std::optional<uint64_t> non_negative(const Json &v) {
    if (v.is_number_unsigned())
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

namespace testing {

void reset_own_catalog() {
    OwnListSlot &slot = own_list_slot();
    std::lock_guard lk(slot.mu);
    slot.fetchedAt.reset();
    slot.document = Json();
}

void age_own_catalog(uint64_t ms) {
    OwnListSlot &slot = own_list_slot();
    std::lock_guard lk(slot.mu);
    // The subtraction is capped at the stored time, since the unsigned value would otherwise wrap
    // round to a huge one. An empty slot stays empty.
    if (slot.fetchedAt)
        *slot.fetchedAt -= std::min(ms, *slot.fetchedAt);
}

} // namespace testing

} // namespace catalog
