// Profile skin lookup and skin upload. Access tokens go into request headers only, never into a
// message; the stored UUID reaches an address only as 32 hex digits.
#include "auth/skins.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "auth/auth.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "net/url.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/hex.h"

namespace auth {

namespace {

constexpr const char *kUploadNeedsMicrosoft = "Скин можно сменить только у аккаунта Microsoft";
constexpr const char *kNoTextures = "В профиле нет скина";
constexpr const char *kDefaultSkin = "В профиле нет скина (используется стандартный Steve/Alex)";
constexpr const char *kUnexpectedAddress = "Неожиданный адрес скина";
constexpr const char *kDownloadFailed = "Не удалось скачать скин";
constexpr const char *kBadUuid = "Неверный UUID профиля Minecraft";
constexpr const char *kBadTexturesBase64 = "Неверная запись Base64 в данных скина профиля";

// Skin images are a few kilobytes; anything far larger is not one.
constexpr size_t kImageLimit = 4 << 20;
constexpr size_t kProfileLimit = 1 << 20;

std::string variant_of(std::string_view text) {
    return text == "slim" ? "slim" : "classic";
}

// The profile id without hyphens when it is 32 hex digits; nothing else may reach an address.
std::optional<std::string> uuid_for_address(std::string_view uuid) {
    std::string out;
    for (char c : uuid) {
        if (c == '-')
            continue;
        if (util::hex_value(c) < 0)
            return std::nullopt;
        out.push_back(c);
    }
    if (out.size() != 32)
        return std::nullopt;
    return out;
}

// Where the profile's skin image is, and the variant text that came with it.
struct SkinAddress {
    std::string address;
    std::string variant;
};

net::Reply fetch(std::string url, std::vector<net::Header> headers, size_t limit) {
    return net::send(net::Request{.url = std::move(url),
                                  .headers = std::move(headers),
                                  .deadline = net::timeouts().request,
                                  .limit = limit});
}

// The skin address of the authenticated profile: its first active skin. Nothing, silently, on
// any failure: the public lookup answers then.
std::optional<SkinAddress> active_profile_skin() {
    auto session = build_session();
    if (!session || !*session)
        return std::nullopt;
    const net::Reply f = fetch(
        net::endpoints().minecraft_profile_url,
        {{"Accept", "application/json"}, {"Authorization", "Bearer " + (*session)->access_token}},
        kProfileLimit);
    if (!f.ok)
        return std::nullopt;
    util::Json doc;
    if (!util::try_parse(f.body, doc))
        return std::nullopt;
    for (const util::Json &skin : util::list(doc, "skins"))
        if (util::str(skin, "state") == "ACTIVE")
            return SkinAddress{.address = util::str(skin, "url"),
                               .variant = util::ascii_lower(util::str(skin, "variant"))};
    return std::nullopt;
}

// The skin address from the public session server's textures property.
util::Result<SkinAddress> public_profile_skin(const util::Json &account) {
    auto uuid = uuid_for_address(util::str(account, "uuid"));
    if (!uuid)
        return util::err(kBadUuid);
    auto doc =
        net::get_json(net::endpoints().session_server + "/session/minecraft/profile/" + *uuid);
    if (!doc)
        return util::propagate(doc);
    const util::Json *textures = nullptr;
    for (const util::Json &p : util::list(*doc, "properties"))
        if (util::str(p, "name") == "textures") {
            textures = &p;
            break;
        }
    if (!textures)
        return util::err(kNoTextures);
    auto decoded = util::base64_decode(util::str(*textures, "value"));
    if (!decoded)
        return util::err(kBadTexturesBase64);
    util::Json value;
    std::string parse_error;
    if (!util::try_parse(*decoded, value, &parse_error))
        return util::err(parse_error);
    const util::Json &skin = util::member(util::member(value, "textures"), "SKIN");
    const util::Json &url = util::member(skin, "url");
    if (url.is_null())
        return util::err(kDefaultSkin);
    const bool slim = util::str(util::member(skin, "metadata"), "model") == "slim";
    return SkinAddress{.address =
                           url.is_string() ? url.get<std::string>() : util::dump_compact(url),
                       .variant = slim ? "slim" : "classic"};
}

// Skin images are fetched over https from the textures host only, and name a file there.
util::Result<std::string> checked_texture_address(const std::string &address) {
    auto parts = net::parse_url(address);
    auto host = net::parse_url(net::endpoints().textures_host);
    if (!parts || !host || (parts->scheme != "http" && parts->scheme != "https") ||
        !parts->user.empty() || util::ascii_lower(parts->host) != util::ascii_lower(host->host) ||
        parts->port != host->port || parts->path == "/")
        return util::err(kUnexpectedAddress);
    auto secure = net::with_scheme(address, "https");
    if (!secure)
        return util::err(kUnexpectedAddress);
    return std::move(*secure);
}

util::Result<std::string> download_texture(const std::string &address) {
    const net::Reply f = fetch(address, {}, kImageLimit);
    if (f.ok)
        return f.body;
    // A body that broke off midway is a read failure with the client's own text.
    if (f.cut)
        return util::err(f.error);
    return util::err(kDownloadFailed);
}

} // namespace

util::Result<SkinImage> download_profile_skin(const util::Json &account) {
    auto found = active_profile_skin();
    if (!found) {
        auto from_public = public_profile_skin(account);
        if (!from_public)
            return util::propagate(from_public);
        found = std::move(*from_public);
    }
    auto address = checked_texture_address(found->address);
    if (!address)
        return util::propagate(address);
    auto image = download_texture(*address);
    if (!image)
        return util::propagate(image);
    return SkinImage{.png = std::move(*image), .variant = variant_of(found->variant)};
}

util::Status upload_skin(const std::string &png, std::string_view variant) {
    auto session = build_session();
    if (!session)
        return util::propagate(session);
    if (!*session || (*session)->user_type != "msa")
        return util::err(kUploadNeedsMicrosoft);
    const net::Reply r = net::send(net::Request{
        .method = "POST",
        .url = net::endpoints().minecraft_skins_url,
        .headers = {{"Authorization", "Bearer " + (*session)->access_token}},
        .body =
            net::Multipart{
                {.name = "variant", .data = variant_of(variant)},
                {.name = "file", .data = png, .file_name = "skin.png", .type = "image/png"}},
        .deadline = net::timeouts().request,
        .limit = kProfileLimit});
    if (r.ok)
        return {};
    return util::err(fmt::format("Mojang не принял скин: {}", r.error));
}

} // namespace auth
