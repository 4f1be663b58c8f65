// Character settings and the accessory file. The store lock is held only for each short read
// or write; the files are written without it, one writer at a time.
#include "api/character.h"

#include <mutex>

#include "api/pack_files.h"
#include "auth/auth.h"
#include "store/store.h"

namespace api {

namespace {

using util::Json;

// cmd_char_set keeps a `base` only when it begins with exactly this text; a JPEG data address or a
// plain link is stored as null.
constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr const char *kFileName = "quorvane_cosmetics.json";

// Two writers (two saves of the editor, or a save beside Play) must not mix their bytes.
std::mutex g_write_mu;

// Built anew on each call, because load_character_state overlays the stored values on the object
// it gets.
Json defaults() {
    return Json{{"variant", "classic"},
                {"base", nullptr},
                {"colors", Json::object()},
                {"acc", Json::object()}};
}

std::string account_id(const Json &account) {
    return util::str(account, "id");
}

// acc of the selected account's effective state; an empty object without an account.
Json selected_acc() {
    auto account = auth::find_selected_account();
    if (!account)
        return Json::object();
    return util::member(load_character_state(account_id(*account)), "acc");
}

} // namespace

// The overlay goes one level deep: a stored `colors` object replaces the default one whole and is
// not merged into it. Stored keys beyond the four defaults are carried along too.
Json load_character_state(std::string_view id) {
    Json state = defaults();
    // `stored` refers into the store's document, so the guard has to outlive the loop that reads
    // it.
    auto g = store::lock();
    const Json &stored = util::member(util::member(*g, "character"), id);
    if (stored.is_object())
        for (auto &[key, value] : stored.items())
            state[key] = value;
    return state;
}

// With `cap` and `crown` on, a search from 0 gives 1, from 2 gives 5 and from 6 nothing. A value
// such as 1 or "true" does not count as on.
std::optional<size_t> first_enabled_name(const Json &acc, size_t from) {
    for (size_t i = from; i < kAccessoryIds.size(); ++i) {
        const Json &on = util::member(util::member(acc, kAccessoryIds[i]), "on");
        if (on.is_boolean() && on.get<bool>())
            return i;
    }
    return std::nullopt;
}

std::vector<std::string> collect_object_keys(const Json &object) {
    std::vector<std::string> keys;
    if (object.is_object())
        for (auto &[key, value] : object.items())
            keys.push_back(key);
    return keys;
}

std::string cosmetics_text(const Json &acc) {
    Json worn = Json::array();
    // Each search starts one past the last hit; starting at the hit itself would never end. The
    // output follows the order of kAccessoryIds, and ids in `acc` that are not listed there are
    // left out.
    for (auto i = first_enabled_name(acc, 0); i; i = first_enabled_name(acc, *i + 1))
        worn.push_back(kAccessoryIds[*i]);
    return Json{{"accessories", worn}}.dump(2);
}

util::Status write_cosmetics_config(const platform::Folder &pack) {
    // The state is read inside the writer's turn, so the last file written holds the latest.
    std::lock_guard lk(g_write_mu);
    // This takes the store lock while g_write_mu is held, so the order is writer first, store
    // second; a caller must not come here with the store lock in hand. Without an account the file
    // is still written, with an empty list.
    const std::string text = cosmetics_text(selected_acc());
    auto config = pack.make_folder("config");
    if (!config)
        return util::propagate(config);
    return config->write(kFileName, text);
}

// The path must not end in a separator: "a/b/" splits into "a/b" and an empty name.
util::Status write_cosmetics_config(const std::filesystem::path &instance_dir) {
    auto parent = platform::Folder::open(instance_dir.parent_path());
    if (!parent)
        return util::propagate(parent);
    auto pack = parent->pack(instance_dir.filename());
    if (!pack)
        return util::propagate(pack);
    return write_cosmetics_config(*pack);
}

CommandResult cmd_char_get(const Json &) {
    auto account = auth::find_selected_account();
    if (!account)
        return Json{{"account", nullptr}, {"cfg", nullptr}};
    Json copy = Json::object();
    // Only these three fields of the account record go to the page.
    for (const char *key : {"id", "name", "type"})
        copy[key] = util::member(*account, key);
    return Json{{"account", copy}, {"cfg", load_character_state(account_id(*account))}};
}

CommandResult cmd_char_set(const Json &patch) {
    if (auto account = auth::find_selected_account()) {
        const std::string id = account_id(*account);
        Json state = load_character_state(id);
        // A key in the patch replaces the whole stored value, even with null; a key that is absent
        // keeps what it had.
        if (patch.is_object())
            for (const char *key : {"variant", "base", "colors", "acc"})
                if (patch.contains(key))
                    state[key] = patch[key];
        // Tested after the merge, so an unsuitable `base` that was already stored is reset as
        // well.
        const Json &base = state["base"];
        if (!base.is_string() || base.get<std::string>().rfind(kPngPrefix, 0) != 0)
            state["base"] = nullptr;
        auto g = store::lock();
        Json &all = g.doc()["character"];
        if (!all.is_object())
            all = Json::object();
        all[id] = std::move(state);
        store::save(g);
    }
    std::vector<std::string> packs;
    {
        // The ids are copied out in a block of their own, so the lock is gone before the files are
        // written.
        auto g = store::lock();
        packs = collect_object_keys(util::member(*g, "installed"));
    }
    // A pack that cannot be opened or written is passed over; the settings are already saved, and
    // the command still answers null.
    for (const auto &pack_id : packs)
        if (auto pack = open_pack_folder(pack_id))
            (void)write_cosmetics_config(*pack);
    return Json(nullptr);
}

} // namespace api
