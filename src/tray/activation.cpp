/*
 * Turns each wake-up of the activation event into UI work on the listener's thread. The window is
 * shown first, whatever the hand-off file holds; then the file is read and deleted, and non-empty
 * text goes out as the pack to open. Deleting it before the emit keeps a later wake-up from
 * opening the same pack again.
 */
#include "tray/activation.h"

#include <system_error>

#include "api_base/events.h"
#include "platform/fs.h"
#include "store/store.h"

namespace tray {

std::filesystem::path activation_file_path() {
    return store::data_dir() / "activate.txt";
}

void take_activation() {
    api::post_ui_message(api::UiMessage::Show{});
    const std::filesystem::path file = activation_file_path();
    auto text = platform::read_file(file);
    const std::string pack_id = text ? std::move(*text) : std::string();
    std::error_code ec;
    // The error_code form keeps a missing file from throwing out of the listener loop.
    std::filesystem::remove(file, ec);
    // Exactly as written by the later start: no trimming.
    if (!pack_id.empty())
        api::emit("open-pack", util::Json(pack_id));
}

void wait_for_activation(platform::ActivationEvent &event) {
    while (event.wait())
        take_activation();
}

} // namespace tray
