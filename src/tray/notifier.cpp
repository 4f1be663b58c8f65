// The pack-update notifier. No failure stops it or reaches the player: a list that cannot be
// fetched holds no versions, and a toast that cannot be shown is not tried again.
#include "tray/notifier.h"

#include <optional>
#include <thread>

#include "api_base/events.h"
#include "platform/fs.h"
#include "platform/gui.h"
#include "sources/pack_list.h"
#include "store/store.h"
#include "util/utf8.h"

namespace tray {

namespace {

using util::Json;

constexpr size_t kMaxBody = 180; // characters
constexpr const char *kHint = "Откройте лаунчер, чтобы обновить сборку";
constexpr std::chrono::seconds kFirstWait{60};
constexpr std::chrono::seconds kRoundWait{1800};

// The pointer leads into v, so it is usable only while v lives unchanged; null covers both a
// missing member and one that is not a string.
const Json *text_member(const Json &v, std::string_view key) {
    const Json &m = util::member(v, key);
    return m.is_string() ? &m : nullptr;
}

std::optional<std::string> installed_version(const std::string &id) {
    auto g = store::lock();
    const Json *v = text_member(util::member(util::member(*g, "installed"), id), "version");
    if (!v)
        return std::nullopt;
    // The text is copied out while the guard is still held; a pointer into the document could
    // dangle once another thread writes to it.
    return v->get<std::string>();
}

std::string toast_body(const Json &version) {
    const Json *changelog = text_member(version, "changelog");
    if (!changelog)
        return kHint;
    // The cut is made on code points rather than bytes, so it cannot split a UTF-8 sequence: 180
    // Cyrillic letters take 360 bytes and still fit whole. An empty changelog stays an empty body;
    // the hint is only for a missing or non-text one.
    std::u32string chars = util::to_u32(changelog->get<std::string>());
    if (chars.size() > kMaxBody)
        chars.resize(kMaxBody);
    return util::from_u32(chars);
}

} // namespace

std::vector<PackToast> pack_update_toasts(const Json &list, ShownKeys &shown) {
    std::vector<PackToast> toasts;
    if (!list.is_array())
        return toasts;
    for (const Json &entry : list) {
        const Json *id_text = text_member(entry, "id");
        const std::string id = id_text ? id_text->get<std::string>() : std::string();
        auto installed = installed_version(id);
        if (!installed)
            continue;
        // One branch is a temporary, so the conditional yields a value of its own, and the
        // reference keeps it alive until the end of this pass. The pointer taken from it below
        // depends on that.
        const Json &first =
            util::list(entry, "versions").empty() ? Json() : util::list(entry, "versions").front();
        const Json *latest = text_member(first, "version");
        if (!latest)
            continue;
        const Json *group = text_member(entry, "group");
        if (!group || *group != "zelto")
            continue;
        const std::string label = latest->get<std::string>();
        // Versions are compared as plain text with no ordering: with "1.2.0" installed, a list
        // that puts "1.1.0" first is announced too.
        if (*installed == label)
            continue;
        // This test comes last so that a pair is recorded only when its toast is really produced;
        // a pack skipped above can still be announced in a later round. After "2.0" was shown,
        // "2.1" gives a new toast, but a return to "2.0" stays silent.
        if (!shown.emplace(id, label).second)
            continue;
        const Json *name = text_member(entry, "name");
        toasts.push_back(PackToast{
            .pack_id = id,
            .title = "Вышла " + (name ? name->get<std::string>() : id) + " " + label,
            .body = toast_body(first),
        });
    }
    return toasts;
}

void run_notifier(const ToastSink &show, const NotifierWait &wait) {
    ShownKeys shown;
    if (!wait(kFirstWait))
        return;
    // The pause runs from the end of one round to the start of the next, so a slow fetch pushes
    // later rounds back instead of overlapping them. The shown pairs live in this call and are
    // forgotten when it returns.
    do {
        for (const PackToast &toast : pack_update_toasts(sources::load_pack_list(true), shown))
            show(toast);
    } while (wait(kRoundWait));
}

void on_toast_activated(const std::string &pack_id) {
    api::post_ui_message(api::UiMessage::Show{});
    api::emit("open-pack", Json(pack_id));
}

namespace {

// Tests of the whole program shorten every wait to this many milliseconds.
std::optional<std::chrono::milliseconds> wait_for_tests() {
    auto text = platform::env_text("ZELTO_TEST_NOTIFIER_WAIT_MS");
    if (!text)
        return std::nullopt;
    try {
        // Text that does not start with a number, or one out of range, makes stoul throw, and the
        // normal waits apply. Trailing characters are ignored, so "250ms" counts as 250.
        return std::chrono::milliseconds(std::stoul(*text));
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

void notify_pack_updates() {
    const auto short_wait = wait_for_tests();
    run_notifier(
        [](const PackToast &toast) {
            // The click handler owns a copy of the id because a click can come after the round's
            // toasts are destroyed.
            platform::gui::show_notification(toast.title, toast.body,
                                             [id = toast.pack_id] { on_toast_activated(id); });
        },
        [short_wait](std::chrono::seconds d) {
            if (short_wait)
                std::this_thread::sleep_for(*short_wait);
            else
                std::this_thread::sleep_for(d);
            return true;
        });
}

} // namespace tray
