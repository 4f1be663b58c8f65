#include "tray/tray.h"

#include "api_base/events.h"

namespace tray {

namespace gui = platform::gui;

void on_menu_event(const MenuIds &ids, std::string_view item_id) {
    if (item_id == ids.open)
        api::post_ui_message(api::UiMessage::Show{});
    else if (item_id == ids.quit)
        api::post_ui_message(api::UiMessage::Quit{});
}

void on_tray_icon_event(const gui::TrayIconEvent &event) {
    if (event.kind == gui::TrayIconEvent::Kind::Click &&
        event.button == gui::TrayIconEvent::Button::Left &&
        event.phase != gui::TrayIconEvent::Phase::None)
        api::post_ui_message(api::UiMessage::Show{});
}

std::unique_ptr<gui::TrayIcon> create_tray() {
    const MenuIds ids{.open = "open", .quit = "quit"};
    return gui::create_tray_icon({
        .id = "zelto-launcher",
        .tooltip = "Zelto Launcher",
        .items = {{.id = ids.open, .label = "Открыть"}, {.id = ids.quit, .label = "Выход"}},
        // AppIndicator has no click of its own on the icon: the host's secondary click (the
        // middle button) opens the window like "Открыть".
        .secondary_item = ids.open,
        .on_menu = [ids](const std::string &id) { on_menu_event(ids, id); },
        .on_icon = on_tray_icon_event,
    });
}

} // namespace tray
