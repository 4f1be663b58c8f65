#pragma once
// Requests to the UI thread, posted from any thread and carried out by the event loop.
#include <future>
#include <memory>
#include <string>
#include <variant>

#include "util/result.h"

// Authorization code of the Microsoft sign-in, or the message why there is none.
using LoginOutcome = util::Result<std::string>;

namespace UiMessage {
struct EvalScript {
    std::string script;
};
struct Minimize {};
struct ToggleMaximize {};
struct DragWindow {};
struct Close {};
struct Quit {};
struct Hide {};
struct Show {};
struct Zoom {
    double factor = 1.0;
};
struct OpenLogin {
    std::shared_ptr<std::promise<LoginOutcome>> reply;
};
struct LoginResult {
    LoginOutcome outcome;
};
} // namespace UiMessage

using UiMessageV =
    std::variant<UiMessage::EvalScript, UiMessage::Minimize, UiMessage::ToggleMaximize,
                 UiMessage::DragWindow, UiMessage::Close, UiMessage::Quit, UiMessage::Hide,
                 UiMessage::Show, UiMessage::Zoom, UiMessage::OpenLogin, UiMessage::LoginResult>;

// Name of the variant, as the test host and traces print it.
const char *ui_message_name(const UiMessageV &m);
