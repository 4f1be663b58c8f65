#include "main/single_instance.h"

#include <chrono>
#include <string_view>
#include <thread>

#include "api_base/events.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "store/store.h"
#include "tray/activation.h"

namespace main {

namespace {
constexpr std::string_view kPackPrefix = "--pack=";
}

std::optional<std::string> find_pack_arg(const std::vector<std::string> &args) {
    for (const std::string &a : args)
        if (std::string_view(a).substr(0, kPackPrefix.size()) == kPackPrefix)
            return a.substr(kPackPrefix.size());
    return std::nullopt;
}

void open_pack_later(std::string pack_id) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    api::emit("open-pack", util::Json(std::move(pack_id)));
}

void hand_off_to_running_instance(const std::vector<std::string> &args) {
    const std::string pack_id = find_pack_arg(args).value_or("");
    // The second start has no window to report to: without the file the running copy simply
    // comes forward without opening a pack.
    (void)platform::write_file_synced(tray::activation_file_path(), pack_id);
    (void)platform::signal_activation(store::data_dir());
}

} // namespace main
