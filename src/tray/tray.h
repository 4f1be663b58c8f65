#pragma once
// The tray icon and its menu: the window comes back from it, and the program ends from it.
#include <memory>
#include <string>
#include <string_view>

#include "platform/gui.h"

namespace tray {

// The identifiers of the two menu items, kept by the menu handler.
struct MenuIds {
    std::string open; // "Открыть"
    std::string quit; // "Выход"
};

// "Открыть" posts api::UiMessage::Show, "Выход" api::UiMessage::Quit; any other id is ignored.
void on_menu_event(const MenuIds &ids, std::string_view item_id);
// A left-button click, pressed or released, posts api::UiMessage::Show; everything else is ignored.
void on_tray_icon_event(const platform::gui::TrayIconEvent &event);

// The icon with the tooltip "Zelto Launcher" and the menu; nothing when it cannot be built.
// UI thread.
std::unique_ptr<platform::gui::TrayIcon> create_tray();

} // namespace tray
