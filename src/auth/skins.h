#pragma once
// Skins of the selected account on the Minecraft profile: the current image fetched from it and
// a new one uploaded to it.
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace auth {

struct SkinImage {
    std::string png;
    std::string variant; // "slim" or "classic"
};

// The account's current skin image: the authenticated profile's active skin, else the public
// session server's textures; fetched over https from the textures host only.
util::Result<SkinImage> download_profile_skin(const util::Json &account);

// The PNG bytes uploaded as the profile's skin with the variant text ("slim" exactly means slim).
util::Status upload_skin(const std::string &png, std::string_view variant);

} // namespace auth
