// The recycle bin and the default application through GIO, the desktop's opener and desktop
// shortcuts: no shell, no command line.
#include "platform/shell.h"

#include <cerrno>
#include <fcntl.h>
#include <gio/gio.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/linux/spawn.h"
#include "platform/process.h"
#include "platform/system.h"
#include "util/utf8.h"

namespace platform {

namespace {

// A GLib object is reference counted, so the deleter drops one reference instead of deleting.
// Taking gpointer lets one deleter serve both GFile and GAppLaunchContext; unique_ptr does not
// call it for null.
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
    // The message belongs to the GError, so it is copied before the error is freed. The fallback
    // covers a null error as well as one without a message.
    std::string text = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return util::err(util::to_utf8_lossy(text));
}

} // namespace

util::Status move_to_trash(const std::filesystem::path &path) {
    FilePtr file(g_file_new_for_path(path.c_str()));
    GError *error = nullptr;
    // On failure GIO hands over an allocated error, which take_error frees.
    if (!g_file_trash(file.get(), nullptr, &error))
        return take_error(error, "Не удалось переместить в корзину");
    return {};
}

namespace {

// The handler starts with the address as one argument, never through a shell, and without the
// allocator setting meant for the web engine.
bool launch_default_for(const char *uri, GError **error) {
    std::unique_ptr<GAppLaunchContext, ObjectUnref> context(g_app_launch_context_new());
    // Removed only when this process set the variable itself; a value inherited from the user's
    // session is passed on, as in environment_with.
    if (allocator_tunables_are_ours())
        g_app_launch_context_unsetenv(context.get(), kAllocatorTunables);
    return g_app_info_launch_default_for_uri(uri, context.get(), error);
}

} // namespace

util::Status open_with_default_app(const std::filesystem::path &path) {
    FilePtr file(g_file_new_for_path(path.c_str()));
    TextPtr uri(g_file_get_uri(file.get()));
    GError *error = nullptr;
    // Without a URI the launch is skipped and error is still null, so take_error answers the
    // fallback text.
    if (!uri || !launch_default_for(uri.get(), &error))
        return take_error(error, "Не удалось открыть файл");
    return {};
}

util::Status open_uri_with_default_app(const std::string &uri) {
    GError *error = nullptr;
    if (!launch_default_for(uri.c_str(), &error))
        return take_error(error, "Не удалось открыть адрес");
    return {};
}

} // namespace platform

// ---- The desktop's opener and desktop shortcuts ----

namespace platform {

namespace {

// The first executable regular file of that name in a PATH folder.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const std::string path = env_text("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t pos = 0;
    // With "/a:/b" pos goes 0, 3, 6 and the loop ends as 6 exceeds the size 5. An empty PATH gives
    // one empty entry, skipped below.
    while (pos <= path.size()) {
        size_t end = path.find(':', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::filesystem::path dir = path.substr(pos, end - pos);
        pos = end + 1;
        // Empty and relative entries depend on the current folder; skipping them also makes each
        // answer an absolute path.
        if (!dir.is_absolute())
            continue;
        const std::filesystem::path candidate = dir / name;
        struct stat st {};
        // stat follows links, so a link to a program counts. The regular file test is needed
        // because folders usually pass X_OK too.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool is_control(char32_t c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

// Works on code points because the bytes 0x80 to 0x9f also occur inside ordinary UTF-8 letters:
// U+0410 is D0 90, and a bytewise filter would break it.
std::string strip_controls(std::string_view text) {
    std::u32string kept;
    for (char32_t c : util::to_u32(text))
        if (!is_control(c))
            kept += c;
    return util::from_u32(kept);
}

} // namespace

util::Status open_detached(std::string_view target) {
    auto opener = find_on_path("xdg-open");
    if (!opener)
        return util::err("Не найдена программа xdg-open");
    // Success means only that the opener started; its exit code is not reported here.
    return start_detached(Command{.program = *opener, .args = {std::string(target)}});
}

// Line breaks and tabs are already stripped, so the value stays on its one line and the backslash
// is the only character left to escape.
std::string desktop_string(std::string_view value) {
    std::string out;
    for (char c : strip_controls(value)) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// Quotes one argument for an Exec line: a b$ becomes "a b\$", while 50% becomes 50%% without
// quotes.
std::string desktop_exec_arg(std::string_view arg) {
    const std::string clean = strip_controls(arg);
    constexpr std::string_view kReserved = " \t\n\"'\\<>~|&;$*?#()`";
    // An empty argument must be written as "" or it would vanish from the command line.
    const bool quote = clean.empty() || clean.find_first_of(kReserved) != std::string::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : clean) {
        // A single percent sign starts a field code in Exec, inside quotes or not, so it is
        // doubled in both cases.
        if (c == '%')
            out += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += {'\\', c};
        else
            out += c;
    }
    if (quote)
        out += '"';
    return out;
}

std::string desktop_entry(std::string_view name, std::string_view comment,
                          const std::filesystem::path &program,
                          const std::vector<std::string> &args) {
    // Quoting comes first and desktop_string second: a dollar sign becomes \$ here and \\$ in the
    // file, and a reader undoes the two layers in reverse order.
    std::string exec = desktop_exec_arg(program.string());
    for (const auto &a : args)
        exec += ' ' + desktop_exec_arg(a);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + desktop_string(name) + "\n";
    text += "Comment=" + desktop_string(comment) + "\n";
    // The Exec line is a string value too: its escapes are applied over the quoting.
    text += "Exec=" + desktop_string(exec) + "\n";
    text += "Terminal=false\n";
    return text;
}

util::Result<std::filesystem::path> write_desktop_shortcut(std::string_view file_name,
                                                           std::string_view text) {
    const std::filesystem::path desktop = desktop_dir();
    auto folder = Folder::open(desktop, true);
    if (!folder)
        return util::propagate(folder);
    if (auto written = folder->write(std::string(file_name), text); !written)
        return util::propagate(written);
    const std::filesystem::path path = desktop / std::string(file_name);
    // The file was just put there by rename; opened without following a link all the same.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return util::err(error_text(errno));
    // Many desktops start a shortcut only when it is executable. Changing the mode through the
    // descriptor affects the file that was opened, even if the name is replaced meanwhile.
    int rc = ::fchmod(fd, 0755);
    // Kept before close, which may overwrite errno.
    int saved = errno;
    ::close(fd);
    if (rc != 0)
        return util::err(error_text(saved));
    return path;
}

} // namespace platform
