// The update commands of the page and the check and download that run behind them, on the
// state the update module keeps.
#include "api/update_commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "api_base/text.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "update/update.h"

namespace api {

namespace {

constexpr const char *kUnreadableFeed = "Не удалось прочитать latest.yml";
constexpr const char *kNotDownloaded = "Обновление ещё не скачано";

[[noreturn]] void end_process() {
    // Detached workers may still hold locks: no static destructors.
    std::fflush(nullptr);
    std::quick_exit(0);
}

} // namespace

util::Json update_state_json() {
    return update::state_json();
}

void start_update_check() {
    {
        auto state = update::lock_state();
        const std::string &s = state->status;
        if (s == "checking" || s == "downloading" || s == "ready")
            return;
        state->status = "checking";
    }
    update::emit_state();
    update::start_worker(check_for_update);
}

void start_update_download() {
    update::UpdateRelease release;
    {
        auto state = update::lock_state();
        if (!state->release)
            return;
        // A second download would remove the folder under the first, and a ready installer
        // stays what update:install starts; a check's answer would overwrite the status.
        const std::string &s = state->status;
        if (s == "downloading" || s == "checking" || state->installer)
            return;
        release = *state->release;
        state->status = "downloading";
        state->percent = 0;
    }
    update::emit_state();
    update::start_worker([release] { download_update(release); });
}

void check_for_update() {
    const net::Endpoints &ep = net::endpoints();
    // One attempt each; only the mirror's failure is shown.
    util::Result<std::string> feed = net::get_text(ep.update_feed_url);
    if (!feed)
        feed = net::get_text(ep.update_feed_mirror_url);
    if (!feed)
        return update::fail(feed.error());

    auto version = update::read_yml_key(*feed, "version");
    auto path = update::read_yml_key(*feed, "path");
    auto sha512 = update::read_yml_key(*feed, "sha512");
    if (!version || !path || !sha512)
        return update::fail(kUnreadableFeed);
    {
        auto state = update::lock_state();
        if (version_less(update::kCurrentVersion, *version)) {
            state->status = "available";
            state->release = update::UpdateRelease{.version = std::move(*version),
                                                   .path = std::move(*path),
                                                   .sha512 = std::move(*sha512)};
        } else {
            state->status = "latest";
        }
    }
    update::emit_state();
}

void download_update(update::UpdateRelease release) {
    namespace u = update;
    auto dir = u::fresh_download_dir();
    if (!dir)
        return u::fail(dir.error());
    // A failed download leaves no folder behind.
    auto fail = [&](const std::string &text) {
        u::remove_quietly(*dir);
        {
            auto state = update::lock_state();
            if (state->download_dir == *dir)
                state->download_dir.reset();
        }
        u::fail(text);
    };
    // installer_file_name answers only names that pass join_safe_name.
    const auto target = join_safe_name(*dir, u::installer_file_name(release.path));
    if (!target)
        return fail(target.error());

    if (auto st = u::fetch_installer(release.path, *target, release.sha512); !st)
        return fail(st.error());
    {
        auto state = update::lock_state();
        state->status = "ready";
        state->installer = *target;
    }
    u::emit_state();
}

CommandResult cmd_update_state(const util::Json &) {
    return update_state_json();
}

CommandResult cmd_update_check(const util::Json &) {
    start_update_check();
    return update_state_json();
}

CommandResult cmd_update_download(const util::Json &) {
    start_update_download();
    return util::Json();
}

CommandResult cmd_update_install(const util::Json &) {
    std::optional<std::filesystem::path> installer = update::lock_state()->installer;
    if (!installer)
        return util::err(kNotDownloaded);
    if (auto st = update::run_installer(*installer); !st)
        return util::propagate(st);
    end_process();
}

} // namespace api
