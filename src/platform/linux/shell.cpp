// The recycle bin and the default application through GIO: no shell, no command line.
#include "platform/shell.h"

#include <gio/gio.h>
#include <memory>
#include <string>

#include "util/utf8.h"

namespace platform {

namespace {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
using FilePtr = std::unique_ptr<GFile, ObjectUnref>;
using TextPtr = std::unique_ptr<char, Free>;

// The GError's message (freed here), made safe to show.
util::Error take_error(GError *error, const char *fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return util::err(util::to_utf8_lossy(text));
}

} // namespace

util::Status move_to_trash(const std::filesystem::path &path) {
    FilePtr file(g_file_new_for_path(path.c_str()));
    GError *error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &error))
        return take_error(error, "Не удалось переместить в корзину");
    return {};
}

util::Status open_with_default_app(const std::filesystem::path &path) {
    FilePtr file(g_file_new_for_path(path.c_str()));
    TextPtr uri(g_file_get_uri(file.get()));
    GError *error = nullptr;
    if (!uri || !g_app_info_launch_default_for_uri(uri.get(), nullptr, &error))
        return take_error(error, "Не удалось открыть файл");
    return {};
}

} // namespace platform
