#include "packs/tool.h"

#include "platform/archive.h"
#include "util/utf8.h"

namespace packs {

namespace {

// A name handed to tar that starts with "-" would be read as an option; "./name" never is,
// and tar matches "./name" against the stored "name" all the same.
std::string dot_name(const std::string &name) {
    return name.rfind("./", 0) == 0 ? name : "./" + name;
}

// Relative paths get the same treatment: a bare "-" would mean standard input or output.
std::string path_arg(const fs::path &p) {
    return p.is_absolute() ? p.string() : dot_name(p.string());
}

// When creating, the "./" we add would otherwise be stored in the entry names, and readers
// that look entries up by their plain name ("modrinth.index.json") would not find them.
// Symlink targets are left as they are.
const std::vector<std::string> kStripDotSlash = {"-s", ",^\\./,,S"};

// A prefix as an exclusion pattern of the tool: anchored at the start of the name ("^", else
// "x/META-INF/" would match too), its wildcard characters escaped, any rest of the name allowed.
void add_exclusions(std::vector<std::string> &args, const std::vector<std::string> &prefixes) {
    for (const auto &prefix : prefixes) {
        std::string pattern = "^";
        for (char c : prefix) {
            if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']')
                pattern += '\\';
            pattern += c;
        }
        pattern += '*';
        args.insert(args.end(), {"--exclude", std::move(pattern)});
    }
}

// Names are bytes on disk and UTF-8 in a zip (with its UTF-8 flag) only under a UTF-8 character
// locale: under "C" the tool writes non-ASCII names without the flag, and readers take them for
// another code page.
platform::Command tar_command(std::vector<std::string> args) {
    return platform::Command{.program = tar_path(),
                             .args = std::move(args),
                             .cwd = {},
                             .hidden = true,
                             .env = {{"LC_ALL", "C.UTF-8"}}};
}

} // namespace

namespace {

// Standard output on exit code 0; otherwise the trimmed standard error (or the start error).
util::Result<std::string> run_for_output(platform::Command cmd) {
    cmd.hidden = true;
    auto run = platform::run_process(cmd);
    if (!run)
        return util::propagate(run);
    if (run->exit_code == 0)
        return std::move(run->out);
    return util::err(util::trim(util::to_utf8_lossy(run->err)));
}

} // namespace

util::Status run_hidden(platform::Command cmd) {
    auto run = run_for_output(std::move(cmd));
    if (!run)
        return util::propagate(run);
    return {};
}

fs::path tar_path() {
    return platform::archive_tool_path();
}

std::optional<std::string> tar_read_member(const fs::path &archive, const std::string &member,
                                           bool *too_big) {
    auto run = platform::run_process(tar_command({"-xOf", path_arg(archive), dot_name(member)}),
                                     kMaxMemberBytes);
    if (run && run->out_over_cap && too_big)
        *too_big = true;
    if (!run || run->out_over_cap || run->exit_code != 0 || run->out.empty())
        return std::nullopt;
    return util::to_utf8_lossy(run->out);
}

namespace {

// "-xf archive -C folder": files get no owner but ours and no set-id bits (bsdtar run as root
// would restore both, and make the device nodes the archive names).
std::vector<std::string> extract_args(const fs::path &archive, const fs::path &folder) {
    return {"-xf", path_arg(archive), "--no-same-owner", "--no-same-permissions",
            "-C",  path_arg(folder)};
}

} // namespace

util::Status tar_extract(const fs::path &archive, const fs::path &folder,
                         const std::vector<std::string> &members) {
    std::vector<std::string> args = extract_args(archive, folder);
    for (const auto &m : members)
        args.push_back(dot_name(m));
    return run_hidden(tar_command(std::move(args)));
}

util::Status tar_extract_except(const fs::path &archive, const fs::path &folder,
                                const std::vector<std::string> &excluded_prefixes) {
    std::vector<std::string> args = extract_args(archive, folder);
    add_exclusions(args, excluded_prefixes);
    return run_hidden(tar_command(std::move(args)));
}

util::Result<std::vector<std::string>> tar_list(const fs::path &archive,
                                                const std::vector<std::string> &excluded_prefixes) {
    std::vector<std::string> args = {"-tf", path_arg(archive)};
    add_exclusions(args, excluded_prefixes);
    auto run = run_for_output(tar_command(std::move(args)));
    if (!run)
        return util::propagate(run);
    std::vector<std::string> names;
    const std::string out = util::to_utf8_lossy(*run);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        if (end > start)
            names.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

util::Status tar_create_zip(const fs::path &zip, const fs::path &folder, const std::string &entry) {
    std::vector<std::string> args = {"-a", "-cf", path_arg(zip)};
    args.insert(args.end(), kStripDotSlash.begin(), kStripDotSlash.end());
    args.insert(args.end(), {"-C", path_arg(folder), dot_name(entry)});
    return run_hidden(tar_command(std::move(args)));
}

util::Status tar_create_zip_into(const platform::Folder &folder, const std::string &entry,
                                 const platform::Folder &dest, const std::string &zip_name) {
    // Standard output is the archive, so the format is named rather than taken from a suffix.
    std::vector<std::string> args = {"--format", "zip", "-cf", "-"};
    args.insert(args.end(), kStripDotSlash.begin(), kStripDotSlash.end());
    args.push_back(dot_name(entry));
    auto run = folder.run_into_file(tar_command(std::move(args)), dest, zip_name);
    if (!run)
        return util::propagate(run);
    if (run->exit_code == 0)
        return {};
    return util::err(util::trim(util::to_utf8_lossy(run->err)));
}

util::Status tar_create_mrpack(const fs::path &target, const fs::path &folder) {
    std::vector<std::string> args = {"--format", "zip", "-cf", path_arg(target)};
    args.insert(args.end(), kStripDotSlash.begin(), kStripDotSlash.end());
    args.insert(args.end(),
                {"-C", path_arg(folder), dot_name("modrinth.index.json"), dot_name("overrides")});
    return run_hidden(tar_command(std::move(args)));
}

std::string sanitize_prefix(const std::string &text) {
    std::u32string chars = util::to_u32(text);
    if (chars.size() > 80)
        chars.resize(80);
    for (char32_t &c : chars) {
        bool keep = (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                    (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' || c == U'_';
        if (!keep)
            c = U'_';
    }
    return util::from_u32(chars);
}

} // namespace packs
