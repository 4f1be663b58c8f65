#pragma once
// Skins of the selected account: moved between the page and disk as PNG data URLs, fetched from
// the Minecraft profile and uploaded to it. Every argument is the request's first argument.
#include <string>
#include <string_view>

#include "api_base/command.h"
#include "util/json.h"
#include "util/result.h"

namespace auth {

// The PNG bytes uploaded as the profile's skin with the variant text ("slim" exactly means slim).
util::Status upload_skin(const std::string &png, std::string_view variant);

api::CommandResult cmd_skin(const util::Json &arg);
api::CommandResult cmd_char_account_skin(const util::Json &arg);
api::CommandResult cmd_char_open(const util::Json &arg);
api::CommandResult cmd_char_save(const util::Json &arg);
api::CommandResult cmd_char_apply(const util::Json &arg);

} // namespace auth

namespace api {

struct ProfileSkin {
    std::string data_url;
    std::string variant; // "slim" or "classic"
};

// The PNG bytes of a "data:image/png;base64," address; only a 64 x 64 image passes.
util::Result<std::string> decode_skin_data_url(std::string_view text);
// The selected Microsoft account's current skin.
util::Result<ProfileSkin> fetch_profile_skin();

} // namespace api
