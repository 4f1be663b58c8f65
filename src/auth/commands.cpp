/*
 * Answers the account commands of the page: each makes its change, if it has one, and then replies
 * with the account list, or with the error that stopped it. The Microsoft command also blocks its
 * thread until the UI side delivers an authorization code or gives up.
 */
#include "auth/commands.h"

#include <future>
#include <memory>

#include "api/events.h"
#include "api/text.h"
#include "auth/auth.h"

namespace auth {

CommandResult cmd_list(const util::Json &) {
    return api::list_accounts();
}

CommandResult cmd_offline(const util::Json &arg) {
    if (auto added = add_offline_account(api::string_or_empty(arg)); !added)
        return util::propagate(added);
    return api::list_accounts();
}

CommandResult cmd_select(const util::Json &arg) {
    select_account(api::string_or_empty(arg));
    return api::list_accounts();
}

CommandResult cmd_remove(const util::Json &arg) {
    remove_account(api::string_or_empty(arg));
    return api::list_accounts();
}

CommandResult cmd_microsoft(const util::Json &) {
    auto reply = std::make_shared<std::promise<LoginOutcome>>();
    std::future<LoginOutcome> answer = reply->get_future();
    // The promise is moved, not kept: when the receiver drops its last owner unanswered, get()
    // throws instead of waiting for ever, and the cancelled outcome set below remains the answer.
    api::post_ui_message(UiMessage::OpenLogin{std::move(reply)});
    LoginOutcome outcome = util::err("Вход отменён");
    try {
        outcome = answer.get();
    } catch (const std::future_error &) {
        // The window side let go of the channel without an answer.
    }
    if (!outcome)
        return util::propagate(outcome);
    if (auto signed_in = sign_in_with_code(*outcome); !signed_in)
        return util::propagate(signed_in);
    return api::list_accounts();
}

} // namespace auth
