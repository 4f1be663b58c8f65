// Profile skins and skin upload. Access tokens go into request headers only, never into a
// message; the stored UUID reaches an address only as 32 hex digits.
#include "auth/skins.h"

#include <fmt/format.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "api/events.h"
#include "api/text.h"
#include "auth/auth.h"
#include "net/agent.h"
#include "net/endpoints.h"
#include "net/http.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "util/ascii.h"
#include "util/base64.h"
#include "util/hex.h"

namespace auth {

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
constexpr std::string_view kBoundary = "----ZeltoSkin7d1f";
constexpr std::string_view kCrlf = "\r\n";

constexpr const char *kBadImage = "Некорректное изображение";
constexpr const char *kNeed64 = "Нужен PNG размером 64×64";
constexpr const char *kNeed64Or32 = "Нужен PNG размером 64×64 или 64×32";
constexpr const char *kUploadNeedsMicrosoft = "Скин можно сменить только у аккаунта Microsoft";
constexpr const char *kProfileNeedsMicrosoft =
    "Скин из профиля доступен только для аккаунта Microsoft";
constexpr const char *kNoTextures = "В профиле нет скина";
constexpr const char *kDefaultSkin = "В профиле нет скина (используется стандартный Steve/Alex)";
constexpr const char *kUnexpectedAddress = "Неожиданный адрес скина";
constexpr const char *kDownloadFailed = "Не удалось скачать скин";
constexpr const char *kOldFormat =
    "Скин в профиле старого формата 64×32 — загрузите свой PNG 64×64";
constexpr const char *kBadUuid = "Неверный UUID профиля Minecraft";
constexpr const char *kBadTexturesBase64 = "Неверная запись Base64 в данных скина профиля";

// Skin images are a few kilobytes; anything far larger is not one.
constexpr size_t kImageLimit = 4 << 20;
constexpr size_t kProfileLimit = 1 << 20;

struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

uint32_t big_endian_32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The IHDR size of a PNG; nothing for anything that does not look like one.
std::optional<PngSize> png_size(std::string_view bytes) {
    if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG")
        return std::nullopt;
    return PngSize{big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
}

std::string encode_data_url(std::string_view bytes) {
    return std::string(kDataUrlPrefix) + util::base64_encode(bytes);
}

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

struct Fetched {
    net::Outcome outcome;
    std::string body;
    bool too_long = false;
};

Fetched fetch(std::string_view method, std::string_view url, std::vector<std::string> headers,
              const std::string *body, size_t limit) {
    Fetched f;
    net::Transfer t{.method = method,
                    .url = url,
                    .headers = std::move(headers),
                    .body = body,
                    .deadline = net::timeouts().request,
                    .on_data = [&f, limit](std::string_view chunk) {
                        if (limit == 0)
                            return true; // the body is not wanted
                        if (f.body.size() + chunk.size() > limit) {
                            f.too_long = true;
                            return false;
                        }
                        f.body.append(chunk);
                        return true;
                    }};
    f.outcome = net::HttpAgent::instance().perform(t);
    return f;
}

std::string multipart_body(std::string_view variant, std::string_view png) {
    std::string b;
    b.reserve(png.size() + 256);
    auto line = [&b](std::string_view text) {
        b.append(text);
        b.append(kCrlf);
    };
    line(fmt::format("--{}", kBoundary));
    line("Content-Disposition: form-data; name=\"variant\"");
    line("");
    line(variant);
    line(fmt::format("--{}", kBoundary));
    line("Content-Disposition: form-data; name=\"file\"; filename=\"skin.png\"");
    line("Content-Type: image/png");
    line("");
    b.append(png);
    b.append(kCrlf);
    line(fmt::format("--{}--", kBoundary));
    return b;
}

// The skin address of the authenticated profile: its first active skin. Nothing, silently, on
// any failure: the public lookup answers then.
std::optional<SkinAddress> active_profile_skin() {
    auto session = build_session();
    if (!session || !*session)
        return std::nullopt;
    Fetched f =
        fetch("GET", net::endpoints().minecraft_profile_url,
              {"Accept: application/json", "Authorization: Bearer " + (*session)->access_token},
              nullptr, kProfileLimit);
    if (!f.outcome.ok)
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

// Skin images are fetched over https from the textures host only.
util::Result<std::string> checked_texture_address(std::string address) {
    for (size_t at = 0; (at = address.find("http://", at)) != std::string::npos; at += 8)
        address.replace(at, 7, "https://");
    const std::string host = net::endpoints().textures_host + "/";
    if (address.compare(0, host.size(), host) != 0)
        return util::err(kUnexpectedAddress);
    return address;
}

util::Result<std::string> download_texture(const std::string &address) {
    Fetched f = fetch("GET", address, {}, nullptr, kImageLimit);
    if (f.outcome.ok)
        return std::move(f.body);
    // A body that broke off midway is a read failure with the client's own text.
    if (f.outcome.status < 400 && f.outcome.body_started && !f.too_long)
        return util::err(f.outcome.error);
    return util::err(kDownloadFailed);
}

// Asks the UI thread for a native dialog and waits; a dialog that can no longer be shown
// counts as cancelled.
std::optional<std::filesystem::path> ask_file_dialog(FileDialogRequest request) {
    auto reply = std::make_shared<std::promise<FileDialogAnswer>>();
    std::future<FileDialogAnswer> answer = reply->get_future();
    api::post_ui_message(UiMessage::FileDialog{std::move(request), std::move(reply)});
    try {
        if (FileDialogAnswer chosen = answer.get(); chosen && !chosen->empty())
            return std::filesystem::path(*chosen);
    } catch (const std::future_error &) {
        // The UI side dropped the request without an answer.
    }
    return std::nullopt;
}

FileDialogRequest open_skin_dialog() {
    return FileDialogRequest{
        .title = "Скин", .filter_name = "PNG", .filter_extension = "png", .proposed_name = {}};
}

util::Status write_skin_file(const std::filesystem::path &path, std::string_view bytes) {
    auto file = platform::File::create(path);
    if (!file)
        return util::propagate(file);
    if (auto written = file->write_all(bytes); !written)
        return written;
    return file->close();
}

} // namespace

util::Status upload_skin(const std::string &png, std::string_view variant) {
    auto session = build_session();
    if (!session)
        return util::propagate(session);
    if (!*session || (*session)->user_type != "msa")
        return util::err(kUploadNeedsMicrosoft);
    const std::string body = multipart_body(variant_of(variant), png);
    Fetched f = fetch("POST", net::endpoints().minecraft_skins_url,
                      {"Authorization: Bearer " + (*session)->access_token,
                       fmt::format("Content-Type: multipart/form-data; boundary={}", kBoundary)},
                      &body, 0);
    if (f.outcome.ok)
        return {};
    return util::err(fmt::format("Mojang не принял скин: {}", f.outcome.error));
}

CommandResult cmd_skin(const util::Json &arg) {
    auto path = ask_file_dialog(open_skin_dialog());
    if (!path)
        return util::Json(false);
    auto bytes = platform::read_file(*path);
    if (!bytes)
        return util::propagate(bytes);
    auto size = png_size(*bytes);
    if (!size || size->width != 64 || (size->height != 64 && size->height != 32))
        return util::err(kNeed64Or32);
    if (auto uploaded = upload_skin(*bytes, api::string_or_empty(arg)); !uploaded)
        return util::propagate(uploaded);
    return util::Json(true);
}

CommandResult cmd_char_account_skin(const util::Json &) {
    auto skin = api::fetch_profile_skin();
    if (!skin)
        return util::propagate(skin);
    return util::Json{{"dataUrl", skin->data_url}, {"variant", skin->variant}};
}

CommandResult cmd_char_open(const util::Json &) {
    auto path = ask_file_dialog(open_skin_dialog());
    if (!path)
        return util::Json(nullptr);
    auto bytes = platform::read_file(*path);
    if (!bytes)
        return util::propagate(bytes);
    std::string data_url = encode_data_url(*bytes);
    if (auto checked = api::decode_skin_data_url(data_url); !checked)
        return util::propagate(checked);
    return util::Json(std::move(data_url));
}

CommandResult cmd_char_save(const util::Json &arg) {
    auto bytes = api::decode_skin_data_url(api::string_or_empty(arg));
    if (!bytes)
        return util::propagate(bytes);
    auto path = ask_file_dialog(FileDialogRequest{.save = true,
                                                  .title = "Сохранить скин",
                                                  .filter_name = "PNG",
                                                  .filter_extension = "png",
                                                  .proposed_name = "skin.png"});
    if (!path)
        return util::Json(false);
    if (auto written = write_skin_file(*path, *bytes); !written)
        return util::propagate(written);
    return util::Json(true);
}

CommandResult cmd_char_apply(const util::Json &arg) {
    auto bytes = api::decode_skin_data_url(util::str(arg, "dataUrl"));
    if (!bytes)
        return util::propagate(bytes);
    if (auto uploaded = upload_skin(*bytes, util::str(arg, "variant")); !uploaded)
        return util::propagate(uploaded);
    return util::Json(nullptr);
}

} // namespace auth

namespace api {

util::Result<std::string> decode_skin_data_url(std::string_view text) {
    if (text.size() <= 21 || text.substr(0, auth::kDataUrlPrefix.size()) != auth::kDataUrlPrefix)
        return util::err(auth::kBadImage);
    auto bytes = util::base64_decode(text.substr(auth::kDataUrlPrefix.size()));
    if (!bytes)
        return util::err(auth::kBadImage);
    auto size = auth::png_size(*bytes);
    if (!size || size->width != 64 || size->height != 64)
        return util::err(auth::kNeed64);
    return std::move(*bytes);
}

util::Result<ProfileSkin> fetch_profile_skin() {
    auto account = auth::find_selected_account();
    if (!account || util::str(*account, "type") != "microsoft")
        return util::err(auth::kProfileNeedsMicrosoft);
    auto found = auth::active_profile_skin();
    if (!found) {
        auto from_public = auth::public_profile_skin(*account);
        if (!from_public)
            return util::propagate(from_public);
        found = std::move(*from_public);
    }
    auto address = auth::checked_texture_address(found->address);
    if (!address)
        return util::propagate(address);
    auto image = auth::download_texture(*address);
    if (!image)
        return util::propagate(image);
    std::string data_url = auth::encode_data_url(*image);
    if (!decode_skin_data_url(data_url))
        return util::err(auth::kOldFormat);
    return ProfileSkin{.data_url = std::move(data_url),
                       .variant = auth::variant_of(found->variant)};
}

} // namespace api
