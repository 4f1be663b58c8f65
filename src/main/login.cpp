/*
 * Runs a Microsoft sign-in from opening the window to answering the request that asked for it.
 * open_login fills the one process-wide slot; after that, a navigation to the redirect address
 * posts a LoginResult that finish_login delivers, while a close request delivers the cancelled
 * error. Both endings empty the slot first, then answer the channel, then destroy the window. The
 * slot has no lock, so everything that touches it must run on the UI thread.
 */
#include "main/login.h"

#include <fmt/format.h>

#include "api_base/events.h"
#include "net/endpoints.h"
#include "net/url.h"

namespace main {

namespace {

constexpr const char *kCancelled = "Вход отменён";

// The sign-in slot: the open window and the channel of the request that waits for it.
struct Slot {
    std::unique_ptr<platform::gui::SignInWindow> window;
    std::shared_ptr<std::promise<api::LoginOutcome>> reply;
    unsigned generation = 0; // tells the open window's close request from a stale one
};

Slot &slot() {
    static Slot s;
    return s;
}

// A requester that no longer waits is not an error.
void send(const std::shared_ptr<std::promise<api::LoginOutcome>> &reply,
          api::LoginOutcome outcome) {
    if (!reply)
        return;
    try {
        // set_value throws when the promise already holds a result; the first outcome then stands.
        reply->set_value(std::move(outcome));
    } catch (const std::future_error &) {
    }
}

// Empties the slot; the caller answers the channel before the window goes.
std::pair<std::unique_ptr<platform::gui::SignInWindow>,
          std::shared_ptr<std::promise<api::LoginOutcome>>>
take_slot() {
    Slot &s = slot();
    // Both members are null after the move, so a close request raised while the window is being
    // destroyed finds no window and does nothing.
    return {std::move(s.window), std::move(s.reply)};
}

void on_close_request(unsigned generation) {
    // If window 1 is gone and window 2 is open, a late request carrying generation 1 must not
    // cancel the second sign-in.
    if (!slot().window || slot().generation != generation)
        return;
    auto [window, reply] = take_slot();
    send(reply, util::err(kCancelled));
    window.reset();
}

} // namespace

// The first matching piece wins. For "a=1&code=x" and "code", the piece "a=1" is too short, start
// moves to 4, and "code=x" has '=' at index 4, so the result is "x". A bare "code" without '='
// does not match.
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        if (piece.size() > key.size() && piece.substr(0, key.size()) == key &&
            piece[key.size()] == '=')
            return std::string(piece.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

api::LoginOutcome parse_login_redirect(std::string_view uri) {
    const auto parts = net::parse_url(uri);
    const std::string query = parts ? parts->query : std::string();
    // A code takes precedence over an error; an address that cannot be parsed leaves the query
    // empty and ends in the general error below.
    if (auto code = query_param(query, "code"))
        return *code;
    if (query_param(query, "error") == std::optional<std::string>("access_denied"))
        return util::err(kCancelled);
    return util::err("Microsoft не вернул код входа");
}

std::string login_redirect_address() {
    return net::rewrite_for_send(net::endpoints().ms_redirect_url);
}

std::string login_authorize_address() {
    const net::Endpoints &e = net::endpoints();
    return fmt::format("{}?client_id={}&response_type=code&redirect_uri={}"
                       "&scope=XboxLive.signin%20offline_access&prompt=select_account",
                       net::rewrite_for_send(e.ms_authorize_url), e.ms_client_id,
                       login_redirect_address());
}

// Returning true lets the view go on. Only the start is compared, because the outcome follows the
// redirect address as a query.
bool on_login_navigation(const std::string &uri) {
    const std::string redirect = login_redirect_address();
    if (uri.compare(0, redirect.size(), redirect) != 0)
        return true;
    // Delivered in a later turn of the loop: the view is not torn down inside its own callback.
    api::post_ui_message(api::UiMessage::LoginResult{parse_login_redirect(uri)});
    return false;
}

std::string build_login_window_title() {
    return "Вход в Microsoft";
}

std::string format_login_error(std::string_view host_error) {
    return fmt::format("Не удалось открыть окно входа: {}", host_error);
}

void open_login(LoopState &state, std::shared_ptr<std::promise<api::LoginOutcome>> reply) {
    if (!reply)
        return;
    Slot &s = slot();
    if (s.window) {
        send(reply, util::err("Окно входа уже открыто"));
        return;
    }
    // Raised before the window is made, since the close callback captures the number.
    const unsigned generation = ++s.generation;
    std::unique_ptr<platform::gui::SignInWindow> window;
    if (state.window)
        window = platform::gui::create_sign_in_window(
            *state.window, {.title = build_login_window_title(),
                            .width = 520,
                            .height = 680,
                            .first_uri = login_authorize_address(),
                            .on_navigation = on_login_navigation,
                            .on_close_request = [generation] { on_close_request(generation); }});
    if (!window) {
        send(reply, util::err("Не удалось открыть окно входа"));
        return;
    }
    if (auto view = platform::gui::attach_sign_in_view(*window); !view) {
        send(reply, util::err(format_login_error(view.error())));
        return;
    }
    // Filled only after both steps succeeded; on the earlier returns the local pointer destroys
    // the window.
    s.window = std::move(window);
    s.reply = std::move(reply);
}

void finish_login(api::LoginOutcome outcome) {
    if (!slot().window)
        return;
    auto [window, reply] = take_slot();
    send(reply, std::move(outcome));
    window.reset();
}

} // namespace main
