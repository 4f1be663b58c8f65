// The skin commands of the page: PNG files moved between disk and the page as data URLs, the
// selected account's profile skin, and uploads through auth.
#include "api/skins.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "api_base/events.h"
#include "api_base/text.h"
#include "auth/auth.h"
#include "auth/skins.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "util/base64.h"

namespace api {

namespace {

// Skins move between three places here: a file picked in a native dialog, the page as a PNG data
// URL, and the account through auth. Whatever goes to or comes from the page passes
// decode_skin_data_url, which accepts 64 x 64 alone, while cmd_auth_skin hands a picked file
// straight to auth and also takes 64 x 32. Sizes come from the header bytes; nothing here decodes
// pixels. The handlers share no state, and a failed step ends the command with an error, while a
// dismissed dialog is an ordinary answer.
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

constexpr const char *kBadImage = "Некорректное изображение";
constexpr const char *kNeed64 = "Нужен PNG размером 64×64";
constexpr const char *kNeed64Or32 = "Нужен PNG размером 64×64 или 64×32";
constexpr const char *kProfileNeedsMicrosoft =
    "Скин из профиля доступен только для аккаунта Microsoft";
constexpr const char *kOldFormat =
    "Скин в профиле старого формата 64×32 — загрузите свой PNG 64×64";

struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Highest byte first: 00 00 00 40 gives 64. The caller must ensure that at + 4 bytes exist.
// Without the unsigned cast, a byte of 0x80 or more could be sign-extended over the higher bits.
uint32_t big_endian_32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The IHDR size of a PNG; nothing for anything that does not look like one.
std::optional<PngSize> png_size(std::string_view bytes) {
    // The height occupies bytes 20 to 23, so 24 bytes are just enough for both reads below.
    if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG")
        return std::nullopt;
    return PngSize{big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
}

std::string encode_data_url(std::string_view bytes) {
    return std::string(kDataUrlPrefix) + util::base64_encode(bytes);
}

// Blocks until the UI thread answers, so it must run on a worker thread; on the UI thread it would
// wait for itself.
std::optional<std::filesystem::path> ask_path(FileDialogRequest request) {
    if (auto chosen = ask_file_dialog(std::move(request)))
        return std::filesystem::path(*chosen);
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
    // The result of close is passed on too, so an error reported only at that point still fails
    // the save.
    return file->close();
}

} // namespace

util::Result<std::string> decode_skin_data_url(std::string_view text) {
    // The prefix is 22 characters long, so any text that gets past this line can be cut there
    // without running out of range.
    if (text.size() <= 21 || text.substr(0, kDataUrlPrefix.size()) != kDataUrlPrefix)
        return util::err(kBadImage);
    auto bytes = util::base64_decode(text.substr(kDataUrlPrefix.size()));
    if (!bytes)
        return util::err(kBadImage);
    auto size = png_size(*bytes);
    if (!size || size->width != 64 || size->height != 64)
        return util::err(kNeed64);
    return std::move(*bytes);
}

util::Result<ProfileSkin> fetch_profile_skin() {
    auto account = auth::find_selected_account();
    if (!account || util::str(*account, "type") != "microsoft")
        return util::err(kProfileNeedsMicrosoft);
    auto image = auth::download_profile_skin(*account);
    if (!image)
        return util::propagate(image);
    std::string data_url = encode_data_url(image->png);
    // The fresh URL goes through the page's own check, so the page never receives a profile skin
    // that cmd_char_apply would then refuse for its size.
    if (!decode_skin_data_url(data_url))
        return util::err(kOldFormat);
    return ProfileSkin{.data_url = std::move(data_url), .variant = std::move(image->variant)};
}

CommandResult cmd_auth_skin(const util::Json &arg) {
    auto path = ask_path(open_skin_dialog());
    if (!path)
        return util::Json(false);
    auto bytes = platform::read_file(*path);
    if (!bytes)
        return util::propagate(bytes);
    auto size = png_size(*bytes);
    if (!size || size->width != 64 || (size->height != 64 && size->height != 32))
        return util::err(kNeed64Or32);
    // The argument is itself the variant string, unlike cmd_char_apply, which takes an object.
    if (auto uploaded = auth::upload_skin(*bytes, string_or_empty(arg)); !uploaded)
        return util::propagate(uploaded);
    return util::Json(true);
}

CommandResult cmd_char_account_skin(const util::Json &) {
    auto skin = fetch_profile_skin();
    if (!skin)
        return util::propagate(skin);
    return util::Json{{"dataUrl", skin->data_url}, {"variant", skin->variant}};
}

CommandResult cmd_char_open(const util::Json &) {
    auto path = ask_path(open_skin_dialog());
    if (!path)
        return util::Json(nullptr);
    auto bytes = platform::read_file(*path);
    if (!bytes)
        return util::propagate(bytes);
    std::string data_url = encode_data_url(*bytes);
    // Only the verdict is used; the page gets the URL built from the file's unchanged bytes.
    if (auto checked = decode_skin_data_url(data_url); !checked)
        return util::propagate(checked);
    return util::Json(std::move(data_url));
}

CommandResult cmd_char_save(const util::Json &arg) {
    // Decoded before the dialog opens, so a bad image is reported without asking for a path.
    auto bytes = decode_skin_data_url(string_or_empty(arg));
    if (!bytes)
        return util::propagate(bytes);
    auto path = ask_path(FileDialogRequest{.save = true,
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
    auto bytes = decode_skin_data_url(util::str(arg, "dataUrl"));
    if (!bytes)
        return util::propagate(bytes);
    if (auto uploaded = auth::upload_skin(*bytes, util::str(arg, "variant")); !uploaded)
        return util::propagate(uploaded);
    return util::Json(nullptr);
}

} // namespace api
