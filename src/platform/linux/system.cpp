// Linux sources: /proc/meminfo, sched_getaffinity, sysconf, /etc/os-release, /proc/cpuinfo,
// the XDG user-dirs file and /proc/self/exe.
#include "platform/system.h"

#include <cerrno>
#include <fmt/format.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"
#include "util/utf8.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// Small system files only; a huge one is not what we look for.
constexpr size_t kMaxSystemFile = 1u << 20;

std::string read_small(const fs::path &path) {
    auto text = read_file(path);
    // An unreadable file and an oversized one both become empty text, so callers see just a
    // missing key.
    if (!text || text->size() > kMaxSystemFile)
        return {};
    return std::move(*text);
}

// The value of the first line "key<sep>value" whose key (trimmed) is `key`.
std::optional<std::string> line_value(std::string_view text, std::string_view key, char sep) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Steps over the line break; after a last line without one, pos is size + 1 and the loop
        // ends.
        pos = end + 1;
        // Split at the first separator, so the value may contain more of them: A=b=c gives b=c.
        size_t at = line.find(sep);
        if (at != std::string_view::npos && util::trim(line.substr(0, at)) == key)
            return util::trim(line.substr(at + 1));
    }
    return std::nullopt;
}

// "123456 kB" as bytes.
std::optional<uint64_t> kib_value(std::string_view text, std::string_view key) {
    auto v = line_value(text, key, ':');
    if (!v)
        return std::nullopt;
    try {
        // stoull stops at the first non-digit, so " kB" is ignored: "2048 kB" gives 2097152. Text
        // without a leading number throws and counts as no value.
        return std::stoull(*v) * 1024;
    } catch (...) {
        return std::nullopt;
    }
}

// A shell-style value of os-release or user-dirs: the quotes removed, \" \\ \$ \` unescaped.
std::string unquote(std::string_view v) {
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // The backslash goes and the character after it is kept as it is; a backslash at the very
        // end has nothing to escape and stays.
        if (v[i] == '\\' && i + 1 < v.size())
            ++i;
        out += v[i];
    }
    return out;
}

} // namespace

std::optional<MemoryStatus> query_memory() {
    const std::string info = read_small("/proc/meminfo");
    auto total = kib_value(info, "MemTotal");
    auto available = kib_value(info, "MemAvailable");
    // Both figures must come from the same source; if either is missing, sysinfo supplies the
    // pair.
    if (total && available)
        return MemoryStatus{*total, *available};
    struct sysinfo si {};
    if (::sysinfo(&si) != 0)
        return std::nullopt;
    // sysinfo counts in blocks of mem_unit bytes; zero is treated as one byte. Its free and buffer
    // memory leaves out the page cache, so this figure usually falls below MemAvailable.
    const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    return MemoryStatus{uint64_t(si.totalram) * unit, uint64_t(si.freeram + si.bufferram) * unit};
}

std::optional<unsigned> available_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this thread is allowed on: pinned to 2 of 8 it gives 2, where
    // processor_count gives 8. The call fails if the kernel's mask does not fit cpu_set_t, and the
    // online count is used then.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return unsigned(n);
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0)
        return unsigned(online);
    return std::nullopt;
}

unsigned processor_count() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? unsigned(n) : 0;
}

std::string os_description() {
    std::string name;
    if (auto pretty = line_value(read_small("/etc/os-release"), "PRETTY_NAME", '='))
        name = unquote(*pretty);
    struct utsname u {};
    if (::uname(&u) == 0) {
        const std::string kernel = fmt::format("{} {}", u.sysname, u.release);
        // Either half can be missing: the kernel text then stands alone, or the name goes without
        // parentheses.
        name = name.empty() ? kernel : fmt::format("{} ({})", name, kernel);
    }
    return util::to_utf8_lossy(name);
}

std::string processor_name() {
    // The file repeats this line for each processor and the first is used. Some architectures have
    // no such line, which gives an empty name.
    auto model = line_value(read_small("/proc/cpuinfo"), "model name", ':');
    return model ? util::to_utf8_lossy(*model) : std::string();
}

fs::path desktop_dir() {
    const fs::path home = home_dir();
    fs::path config;
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
    if (auto xdg = env_text("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute())
        config = *xdg;
    else
        config = home / ".config";
    if (auto dir = line_value(read_small(config / "user-dirs.dirs"), "XDG_DESKTOP_DIR", '=')) {
        std::string value = unquote(*dir);
        // Cuts the six characters of "$HOME/", slash included: "$HOME/Work" gives home / "Work".
        // With the slash left on, the right side would be absolute and replace home.
        if (value.rfind("$HOME/", 0) == 0)
            return home / value.substr(6);
        if (value == "$HOME")
            return home;
        // Any other relative value falls through to the default below.
        if (fs::path(value).is_absolute())
            return value;
    }
    return home / "Desktop";
}

util::Result<fs::path> own_executable() {
    std::vector<char> buf(4096);
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
        return util::err(error_text(errno));
    // readlink cuts a long path without an error and adds no terminator, so a completely filled
    // buffer is treated as too long and the text is built from the count.
    if (size_t(n) >= buf.size())
        return util::err(error_text(ENAMETOOLONG));
    return fs::path(std::string(buf.data(), size_t(n)));
}

} // namespace platform
