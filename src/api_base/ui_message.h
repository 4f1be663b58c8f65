#pragma once
// Requests to the UI thread, posted from any thread and carried out by the event loop.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"

namespace api {

// Authorization code of the Microsoft sign-in, or the message why there is none.
using LoginOutcome = util::Result<std::string>;

// A native file dialog a worker needs; the UI thread opens it and answers the chosen path.
struct FileDialogRequest {
    bool save = false;   // a save dialog, else an open dialog
    bool folder = false; // an open dialog that chooses a folder
    // An open dialog for a program: filters for an executable named java and for any executable
    // in place of the extension filter.
    bool executable = false;
    std::string title;
    std::string filter_name;                  // one filter, e.g. "PNG"
    std::string filter_extension;             // its extension without the dot, e.g. "png"
    std::vector<std::string> more_extensions; // further extensions of the same filter
    std::string proposed_name;                // save dialog only
};
// The chosen path, nothing when cancelled.
using FileDialogAnswer = std::optional<std::string>;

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
// The character preview's own view over the main view, at this rectangle of the main page's
// viewport (CSS px), drawn only within the visible part (inside it; an empty one keeps the view
// undrawn); made on the first message, moved, resized or clipped on later ones.
struct ShowPreview {
    double x = 0, y = 0, width = 0, height = 0;
    double visible_x = 0, visible_y = 0, visible_width = 0, visible_height = 0;
};
// Destroys the preview's view, and with it its web process.
struct HidePreview {};
struct OpenLogin {
    std::shared_ptr<std::promise<LoginOutcome>> reply;
};
struct LoginResult {
    LoginOutcome outcome;
};
// Dropping the reply without an answer counts as a cancelled dialog.
struct FileDialog {
    FileDialogRequest request;
    std::shared_ptr<std::promise<FileDialogAnswer>> reply;
};
} // namespace UiMessage

using UiMessageV =
    std::variant<UiMessage::EvalScript, UiMessage::Minimize, UiMessage::ToggleMaximize,
                 UiMessage::DragWindow, UiMessage::Close, UiMessage::Quit, UiMessage::Hide,
                 UiMessage::Show, UiMessage::Zoom, UiMessage::OpenLogin, UiMessage::LoginResult,
                 UiMessage::FileDialog, UiMessage::ShowPreview, UiMessage::HidePreview>;

// Name of the variant, as the test host and traces print it.
const char *ui_message_name(const UiMessageV &m);

} // namespace api
