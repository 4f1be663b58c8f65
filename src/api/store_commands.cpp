// settings:get, settings:set (with the zoom rule), packSettings:get, packSettings:set.
#include "api/store_commands.h"

#include "api_base/events.h"
#include "api_base/text.h"
#include "store/store.h"

namespace api {

// Each handler passes the page's request to the store and answers with the resulting JSON;
// settings:set also posts a zoom message to the UI thread.
CommandResult cmd_settings_get(const util::Json &) {
    return store::settings();
}

CommandResult cmd_settings_set(const util::Json &arg) {
    util::Json result = store::set_settings(arg);
    if (util::is_object_with(arg, "uiScale")) {
        // Taken from the stored result, not the request, so the zoom follows what the store kept.
        // A missing, non-numeric, zero or negative scale gives 1.0.
        const util::Json &scale = util::member(result, "uiScale");
        double factor = 1.0;
        if (scale.is_number() && scale.get<double>() > 0)
            factor = scale.get<double>();
        post_ui_message(UiMessage::Zoom{factor});
    }
    return result;
}

CommandResult cmd_pack_settings_get(const util::Json &arg) {
    const std::string id = string_or_empty(arg);
    util::Json answer = util::Json::object();
    {
        auto g = store::lock();
        const util::Json &own = util::member(util::member(*g, "packSettings"), id);
        // Copied while the lock is held, since the reference points into the store's data. A pack
        // without its own settings gets {}.
        answer["own"] = own.is_object() ? own : util::Json::object();
    }
    answer["global"] = store::settings();
    return answer;
}

CommandResult cmd_pack_settings_set(const util::Json &arg) {
    const std::string id = string_or_empty(util::member(arg, "id"));
    return store::set_pack_settings(id, util::member(arg, "patch"));
}

} // namespace api
