// settings:get, settings:set (with the zoom rule), packSettings:get, packSettings:set.
#include "store/commands.h"

#include "api_base/events.h"
#include "api_base/text.h"
#include "store/store.h"

namespace store {

api::CommandResult cmd_settings_get(const util::Json &) {
    return settings();
}

api::CommandResult cmd_settings_set(const util::Json &arg) {
    util::Json result = set_settings(arg);
    if (util::is_object_with(arg, "uiScale")) {
        const util::Json &scale = util::member(result, "uiScale");
        // The zoom follows the merged settings, not the raw patch, and anything but a positive
        // number falls back to 1.0: a patch with uiScale 1.25 posts 1.25, while 0 or a string
        // stays stored as given and posts 1.0.
        double factor = 1.0;
        if (scale.is_number() && scale.get<double>() > 0)
            factor = scale.get<double>();
        api::post_ui_message(api::UiMessage::Zoom{factor});
    }
    return result;
}

api::CommandResult cmd_pack_settings_get(const util::Json &arg) {
    const std::string id = api::string_or_empty(arg);
    util::Json answer = util::Json::object();
    {
        // The inner block releases the lock before settings() below takes it again; the mutex is
        // not recursive, so holding the guard across that call would deadlock. The pack's
        // overrides are copied into the answer while the document is still locked.
        auto g = lock();
        const util::Json &own = util::member(util::member(*g, "packSettings"), id);
        answer["own"] = own.is_object() ? own : util::Json::object();
    }
    answer["global"] = settings();
    return answer;
}

api::CommandResult cmd_pack_settings_set(const util::Json &arg) {
    const std::string id = api::string_or_empty(util::member(arg, "id"));
    return set_pack_settings(id, util::member(arg, "patch"));
}

} // namespace store
