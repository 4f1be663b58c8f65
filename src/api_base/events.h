#pragma once
// The road from any thread to the page: UI messages and events.
#include <functional>
#include <optional>
#include <string>

#include "api_base/ui_message.h"
#include "util/json.h"

namespace api {

// The event loop's proxy: installed once at start-up. `post` wakes the loop and queues the
// message under the slot's mutex; it answers false when the loop is gone (message dropped).
using UiProxy = std::function<bool(UiMessageV &&)>;

// Sets the process-wide proxy slot. The first installation wins; tests may install a recorder
// and remove it again with an empty function.
void install_ui_proxy(UiProxy proxy);

// Never waits for the message to be carried out; dropped while no proxy is installed.
void post_ui_message(UiMessageV msg);

// Asks the UI thread for a native dialog and waits for it (a worker thread only). Nothing when
// cancelled, when an empty path comes back, or when the dialog can no longer be shown.
std::optional<std::string> ask_file_dialog(FileDialogRequest request);

// Posts "window.__zeltoEmit(<channel>, <data>)" as a script for the page.
void emit(const std::string &channel, util::Json data);

std::string event_script(const std::string &channel, const util::Json &data);

} // namespace api
