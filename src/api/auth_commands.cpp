/*
 * Carries out the page's account commands: each change goes through the auth module, then the
 * store is read again, so one reply shows the state after it. Offline and Microsoft sign-in return
 * an error instead of the list when they fail.
 */
#include "api/auth_commands.h"

#include <future>
#include <memory>

#include "api_base/events.h"
#include "api_base/text.h"
#include "auth/auth.h"
#include "store/store.h"

namespace api {

util::Json list_accounts() {
    // One lock covers both reads, so the list and the selection belong to the same state.
    auto g = store::lock();
    // Only four fields of each account are copied; a missing or non-array list gives an empty
    // array.
    util::Json summaries = util::Json::array();
    const util::Json &list = util::member(g.doc(), "accounts");
    if (list.is_array())
        for (auto &a : list)
            summaries.push_back({{"id", util::member(a, "id")},
                                 {"name", util::member(a, "name")},
                                 {"type", util::member(a, "type")},
                                 {"uuid", util::member(a, "uuid")}});
    return {{"accounts", std::move(summaries)},
            {"selected", util::member(g.doc(), "selectedAccount")}};
}

CommandResult cmd_auth_list(const util::Json &) {
    return list_accounts();
}

CommandResult cmd_auth_offline(const util::Json &arg) {
    if (auto added = auth::add_offline_account(string_or_empty(arg)); !added)
        return util::propagate(added);
    return list_accounts();
}

CommandResult cmd_auth_select(const util::Json &arg) {
    auth::select_account(string_or_empty(arg));
    return list_accounts();
}

CommandResult cmd_auth_remove(const util::Json &arg) {
    auth::remove_account(string_or_empty(arg));
    return list_accounts();
}

CommandResult cmd_auth_microsoft(const util::Json &) {
    auto reply = std::make_shared<std::promise<LoginOutcome>>();
    std::future<LoginOutcome> answer = reply->get_future();
    // Moving the pointer leaves no promise here: if the receiver drops the last copy unanswered,
    // get() throws instead of blocking forever.
    post_ui_message(UiMessage::OpenLogin{std::move(reply)});
    // Stands as the result when that happens, so an abandoned window reads as a cancelled sign-in.
    LoginOutcome outcome = util::err("Вход отменён");
    try {
        outcome = answer.get();
    } catch (const std::future_error &) {
        // The window side let go of the channel without an answer.
    }
    if (!outcome)
        return util::propagate(outcome);
    if (auto signed_in = auth::sign_in_with_code(*outcome); !signed_in)
        return util::propagate(signed_in);
    return list_accounts();
}

} // namespace api
