#include "auth/commands.h"

#include <future>
#include <memory>

#include "api_base/events.h"
#include "api_base/text.h"
#include "auth/auth.h"

namespace auth {

api::CommandResult cmd_list(const util::Json &) {
    return api::list_accounts();
}

api::CommandResult cmd_offline(const util::Json &arg) {
    if (auto added = add_offline_account(api::string_or_empty(arg)); !added)
        return util::err(added.error());
    return api::list_accounts();
}

api::CommandResult cmd_select(const util::Json &arg) {
    select_account(api::string_or_empty(arg));
    return api::list_accounts();
}

api::CommandResult cmd_remove(const util::Json &arg) {
    remove_account(api::string_or_empty(arg));
    return api::list_accounts();
}

api::CommandResult cmd_microsoft(const util::Json &) {
    auto reply = std::make_shared<std::promise<api::LoginOutcome>>();
    std::future<api::LoginOutcome> answer = reply->get_future();
    api::post_ui_message(api::UiMessage::OpenLogin{std::move(reply)});
    api::LoginOutcome outcome = util::err("Вход отменён");
    try {
        outcome = answer.get();
    } catch (const std::future_error &) {
        // The window side let go of the channel without an answer.
    }
    if (!outcome)
        return util::err(outcome.error());
    if (auto signed_in = sign_in_with_code(*outcome); !signed_in)
        return util::err(signed_in.error());
    return api::list_accounts();
}

} // namespace auth
