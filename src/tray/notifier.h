#pragma once
// The pack-update notifier: while the launcher runs it tells the player once per pack version
// when a curated pack they installed shows another version first in the curated list.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace tray {

struct PackToast {
    std::string pack_id;
    std::string title; // "Вышла <name> <version>"
    std::string body;  // the changelog's first 180 characters, or the hint to update
};

// Pairs (pack id, version) already announced in this run: a pair, so "a1"+"1" and "a"+"11"
// stay apart.
using ShownKeys = std::set<std::pair<std::string, std::string>>;

// The toasts one round of the list gives, in list order, each key added to `shown` before its
// toast. Reads `installed` under the store lock, one short hold per entry.
std::vector<PackToast> pack_update_toasts(const util::Json &list, ShownKeys &shown);

// Shows one toast; its outcome is not looked at.
using ToastSink = std::function<void(const PackToast &)>;
// Waits so long; false ends the loop (tests only: the program's waits never end it).
using NotifierWait = std::function<bool(std::chrono::seconds)>;

// The loop: a minute's wait, then every half hour a fresh curated list and its toasts.
void run_notifier(const ToastSink &show, const NotifierWait &wait);
// Thread body: run_notifier with desktop notifications and real waits; never returns.
void notify_pack_updates();
// A click on a toast: show the window and open the pack's page.
void on_toast_activated(const std::string &pack_id);

} // namespace tray
