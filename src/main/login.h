#pragma once
// The Microsoft sign-in window as the event loop drives it: at most one open, its outcome sent
// once on the waiting request's channel. UI thread only.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_base/ui_message.h"
#include "main/loop.h"

namespace main {

// api::UiMessage::OpenLogin: opens the window on the main window's web context, or answers the
// channel at once ("Окно входа уже открыто", "Не удалось открыть окно входа[: …]").
void open_login(LoopState &state, std::shared_ptr<std::promise<api::LoginOutcome>> reply);
// api::UiMessage::LoginResult: sends the outcome to the waiting request and closes the window;
// dropped when no window is open.
void finish_login(api::LoginOutcome outcome);

// Every navigation of the sign-in view: the desktop redirect posts its outcome and is refused.
bool on_login_navigation(const std::string &uri);
api::LoginOutcome parse_login_redirect(std::string_view uri);
// The value of `key` in a query ("a=1&b=2"), not percent-decoded.
std::optional<std::string> query_param(std::string_view query, std::string_view key);
std::string build_login_window_title();
std::string format_login_error(std::string_view host_error);
// The addresses the window works with, after the endpoint overrides.
std::string login_authorize_address();
std::string login_redirect_address();

} // namespace main
