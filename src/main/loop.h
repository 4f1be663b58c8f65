#pragma once
// The UI thread's event loop: the queue behind the UI proxy and the handler of every message.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <variant>

#include "api_base/ui_message.h"
#include "platform/gui.h"

namespace main {

// What start-up hands to the loop; owned by the UI thread until the process ends.
struct LoopState {
    std::unique_ptr<platform::gui::Window> window;
    // The tray icon, kept alive here.
    std::unique_ptr<platform::gui::TrayIcon> tray;
    // Whether a hidden window can be brought back from the tray; unset, closing in tray mode
    // hides without asking.
    std::function<bool()> tray_visible;
};

// The main window asked to be closed (its own close button, the window manager).
struct WindowCloseRequest {};
using LoopEvent = std::variant<api::UiMessageV, WindowCloseRequest>;

struct LoopControl {
    bool exit = false;
    int exit_code = 0;
    void end(int code) {
        exit = true;
        exit_code = code;
    }
};

// The UI proxy's queue: first in, first out, unbounded.
class UiQueue {
  public:
    void push(api::UiMessageV msg);
    std::deque<api::UiMessageV> take_all();

  private:
    std::mutex mu_;
    std::deque<api::UiMessageV> q_;
};

// Carries out one event on the UI thread.
void handle_loop_event(LoopState &state, LoopEvent event, LoopControl &control);

// The page's message (UI thread): traced, then handed to the bridge.
void on_ipc_message(std::string_view text);

} // namespace main
