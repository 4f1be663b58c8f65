// The tray handlers: which menu item and which icon event posts which UI message.
#include <gtest/gtest.h>

#include "support/recorder.h"
#include "tray/tray.h"

namespace {

using Event = platform::gui::TrayIconEvent;
using Kind = Event::Kind;
using Button = Event::Button;
using Phase = Event::Phase;

// The names of the posted messages, in order.
std::vector<std::string> posted(const testkit::UiRecorder &rec) {
    std::vector<std::string> out;
    for (const api::UiMessageV &m : rec.messages())
        out.emplace_back(api::ui_message_name(m));
    return out;
}

TEST(Tray, MenuItemsPostShowAndQuitByTheirIds) {
    // The ids are opaque strings unrelated to the labels, so a handler that compared against fixed
    // words such as "open" would fail here.
    const tray::MenuIds ids{.open = "item-7", .quit = "item-8"};
    // Ids must match whole. "item-77" begins with "item-7" yet posts nothing, so a prefix
    // comparison would be wrong, and an empty id matches neither entry.
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"item-7", {"Show"}},
        {"item-8", {"Quit"}},
        {"open", {}}, // the label-like id of another menu is not ours
        {"", {}},
        {"item-77", {}},
    };
    for (const auto &[id, expected] : cases) {
        SCOPED_TRACE(id);
        // The handler is given no place to post to, so the recorder has to exist before the call.
        // A new one for each row keeps earlier messages out of the comparison.
        testkit::UiRecorder rec;
        tray::on_menu_event(ids, id);
        EXPECT_EQ(posted(rec), expected);
    }
}

TEST(Tray, OnlyALeftClickShowsTheWindow) {
    // Down and Up are separate events and each posts Show by itself. A left double click posts
    // nothing, so the button alone does not decide; the kind must be Click too.
    const std::pair<Event, bool> cases[] = {
        {{Kind::Click, Button::Left, Phase::Down}, true},
        {{Kind::Click, Button::Left, Phase::Up}, true},
        {{Kind::Click, Button::Right, Phase::Down}, false},
        {{Kind::Click, Button::Right, Phase::Up}, false},
        {{Kind::Click, Button::Middle, Phase::Up}, false},
        {{Kind::DoubleClick, Button::Left, Phase::None}, false},
        {{Kind::Enter, Button::None, Phase::None}, false},
        {{Kind::Move, Button::None, Phase::None}, false},
        {{Kind::Leave, Button::None, Phase::None}, false},
    };
    for (const auto &[event, shows] : cases) {
        // Packs the three enum values into one decimal number for the failure message: kind 2,
        // button 1, phase 0 would read 210.
        SCOPED_TRACE(static_cast<int>(event.kind) * 100 + static_cast<int>(event.button) * 10 +
                     static_cast<int>(event.phase));
        testkit::UiRecorder rec;
        tray::on_tray_icon_event(event);
        EXPECT_EQ(posted(rec),
                  shows ? std::vector<std::string>{"Show"} : std::vector<std::string>{});
    }
}

} // namespace
