#pragma once
// Skins of the selected account as the page sees them: PNG data URLs moved between the page and
// disk, the profile's current skin and uploads. Every argument is the request's first argument.
#include <string>
#include <string_view>

#include "api_base/command.h"
#include "util/json.h"
#include "util/result.h"

namespace api {

struct ProfileSkin {
    std::string data_url;
    std::string variant; // "slim" or "classic"
};

// The PNG bytes of a "data:image/png;base64," address; only a 64 x 64 image passes.
util::Result<std::string> decode_skin_data_url(std::string_view text);
// The selected Microsoft account's current skin.
util::Result<ProfileSkin> fetch_profile_skin();

CommandResult cmd_auth_skin(const util::Json &arg);
CommandResult cmd_char_account_skin(const util::Json &arg);
CommandResult cmd_char_open(const util::Json &arg);
CommandResult cmd_char_save(const util::Json &arg);
CommandResult cmd_char_apply(const util::Json &arg);

} // namespace api
