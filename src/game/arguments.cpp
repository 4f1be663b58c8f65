/*
 * Builds the command line of the game from the vanilla version description, an optional loader
 * profile and the pack's settings. build_arguments joins JVM options, main class, game arguments,
 * window size and server, in that order, and fills in the ${...} placeholders at the very end. The
 * parts can therefore carry placeholders as plain text, whichever source they came from. Settings
 * of the wrong type fall back to defaults, and a missing main class is the one error reported.
 */
#include "game/arguments.h"

#include <fmt/format.h>

#include <algorithm>

#include "game/libraries.h"
#include "platform/os_values.h"
#include "util/version.h"

namespace game {

namespace {

constexpr uint64_t kDefaultMemoryMb = 6144;
// The upper bound of -Xms. The JVM refuses to start when the initial heap exceeds the maximum, so
// jvm_part takes the smaller value: 512 MB gives -Xmx512M and -Xms512M.
constexpr uint64_t kInitialHeapMb = 1024;

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A JSON integer above 0, else none.
std::optional<uint64_t> positive_integer(const Json &v) {
    // Tested as unsigned first, because a number beyond the signed range would turn negative in
    // the second test. Texts, fractions, 0 and negative numbers match neither.
    if (v.is_number_unsigned() && v.get<uint64_t>() > 0)
        return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() > 0)
        return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

void append(std::vector<std::string> &to, std::vector<std::string> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Returns a reference, so an absent profile needs a null value that outlives the call. Otherwise
// the reference points into the profile.
const Json &profile_member(const std::optional<Json> &profile, std::string_view key) {
    static const Json none;
    return profile ? util::member(*profile, key) : none;
}

std::vector<std::string> jvm_part(const ArgumentInputs &in) {
    const uint64_t xmx = memory_mb(in.settings);
    std::vector<std::string> out = {fmt::format("-Xmx{}M", xmx),
                                    fmt::format("-Xms{}M", std::min(xmx, kInitialHeapMb))};
    // The player's own options follow the heap sizes, so an -Xmx among them wins: the JVM uses the
    // last one given.
    append(out, split_white(util::str(in.settings, "jvmArgs")));
    const Json &arguments = util::member(in.vanilla, "arguments");
    // Older descriptions have no "arguments" object and so no JVM list. Without these options the
    // game would start with no class path and no native libraries.
    if (arguments.is_object())
        append(out, argument_list(util::member(arguments, "jvm")));
    else
        append(out, {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"});
    append(out, argument_list(util::member(profile_member(in.profile, "arguments"), "jvm")));
    return out;
}

// The two formats combine differently. A single text in the profile replaces the vanilla arguments
// completely, while lists are joined, vanilla first and the profile's additions after it.
std::vector<std::string> game_part(const ArgumentInputs &in) {
    const Json &profile_text = profile_member(in.profile, "minecraftArguments");
    if (profile_text.is_string())
        return split_white(profile_text.get<std::string>());
    const Json &vanilla_text = util::member(in.vanilla, "minecraftArguments");
    if (vanilla_text.is_string())
        return split_white(vanilla_text.get<std::string>());
    auto out = argument_list(util::member(util::member(in.vanilla, "arguments"), "game"));
    append(out, argument_list(util::member(profile_member(in.profile, "arguments"), "game")));
    return out;
}

std::vector<std::string> window_part(const Json &settings) {
    if (util::flag(settings, "fullscreen"))
        return {"--fullscreen"};
    return {"--width", window_size(settings, "width", 1280), "--height",
            window_size(settings, "height", 720)};
}

// A version that knows quick play gets the address whole. Others need host and port apart:
// "host:25570" becomes --server host --port 25570, and plain "host" gets port 25565.
std::vector<std::string> server_part(const Json &vanilla, const std::string &address) {
    if (supports_quick_play(util::member(util::member(vanilla, "arguments"), "game")))
        return {"--quickPlayMultiplayer", address};
    auto hp = split_host_port(address);
    if (!hp)
        return {"--server", address, "--port", "25565"};
    return {"--server", hp->first, "--port", hp->second};
}

} // namespace

// Flattens a list whose elements are plain strings or objects with "rules" and a "value". An
// object adds its value, one string or several, if its rules allow it. Anything else is skipped,
// and a value that is no array gives an empty list.
std::vector<std::string> argument_list(const Json &value) {
    std::vector<std::string> out;
    if (!value.is_array())
        return out;
    for (const Json &el : value) {
        if (el.is_string()) {
            out.push_back(el.get<std::string>());
            continue;
        }
        if (!el.is_object() || !rules_allow(util::member(el, "rules")))
            continue;
        const Json &v = util::member(el, "value");
        if (v.is_string()) {
            out.push_back(v.get<std::string>());
        } else if (v.is_array()) {
            for (const Json &part : v)
                if (part.is_string())
                    out.push_back(part.get<std::string>());
        }
    }
    return out;
}

bool supports_quick_play(const Json &game_arguments) {
    if (!game_arguments.is_array())
        return false;
    // Searches each element as JSON text, so the name is found at any depth, also inside an object
    // whose rules would make argument_list leave it out.
    for (const Json &el : game_arguments)
        if (util::dump_compact(el).find("quickPlayMultiplayer") != std::string::npos)
            return true;
    return false;
}

// Splits at the first colon and does not check that the port is a number. Without a colon the
// result is empty, and server_part then adds the default port.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address) {
    size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::make_pair(std::string(address.substr(0, colon)),
                          std::string(address.substr(colon + 1)));
}

std::string json_text(const Json &value) {
    return util::dump_compact(value);
}

// Runs of white space separate the pieces and never produce an empty one. Quotes have no special
// meaning: "a 'b c'" gives three pieces.
std::vector<std::string> split_white(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_white(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !is_white(text[i]))
            ++i;
        if (i > start)
            out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// The pointer refers to the table's own entry and holds as long as the table lives unchanged. Null
// means an unknown name, which differs from a known name with an empty value.
const std::string *LaunchPlaceholders::find(std::string_view name) const {
    for (auto &[key, value] : entries)
        if (key == name)
            return &value;
    return nullptr;
}

// The names are those written between "${" and "}" in version descriptions. The access token is
// stored under two of them.
LaunchPlaceholders make_placeholders(const PlaceholderValues &v) {
    return LaunchPlaceholders{.entries = {
                                  {"auth_player_name", v.player_name},
                                  {"version_name", v.version_name},
                                  {"game_directory", v.game_directory},
                                  {"assets_root", v.assets_root},
                                  {"assets_index_name", v.assets_index_name},
                                  {"auth_uuid", v.uuid},
                                  {"auth_access_token", v.access_token},
                                  {"auth_session", v.access_token},
                                  {"clientid", ""},
                                  {"auth_xuid", v.xuid},
                                  {"user_type", v.user_type},
                                  {"user_properties", "{}"},
                                  {"version_type", "release"},
                                  {"natives_directory", v.natives_directory},
                                  {"launcher_name", "ZeltoLauncher"},
                                  {"launcher_version", util::kVersion},
                                  {"classpath", v.classpath},
                                  {"classpath_separator", platform::classpath_separator()},
                                  {"library_directory", v.library_directory},
                              }};
}

// Goes through the text once and does not look at inserted values again, so a "${" inside a player
// name or path stays as it is. With x set to 1, "a${x}b" gives "a1b".
std::string expand_placeholders(std::string_view argument, const LaunchPlaceholders &table) {
    std::string out;
    out.reserve(argument.size());
    size_t i = 0;
    while (i < argument.size()) {
        size_t open = argument.find("${", i);
        if (open == std::string_view::npos)
            break;
        size_t close = argument.find('}', open + 2);
        if (close == std::string_view::npos)
            break;
        out.append(argument.substr(i, open - i));
        std::string_view name = argument.substr(open + 2, close - open - 2);
        if (const std::string *value = table.find(name))
            out += *value;
        else
            out.append(argument.substr(open, close - open + 1));
        i = close + 1;
    }
    // Adds what follows the last placeholder, or the whole rest when a "${" has no closing brace.
    out.append(argument.substr(std::min(i, argument.size())));
    return out;
}

// Works on arguments that are already split, so a path with spaces put in for a placeholder
// remains one argument.
std::vector<std::string> expand_placeholders(std::vector<std::string> arguments,
                                             const LaunchPlaceholders &table) {
    for (auto &arg : arguments)
        arg = expand_placeholders(arg, table);
    return arguments;
}

// The crash analysis calls this too, so its message names the same heap size that jvm_part passes
// to the JVM.
uint64_t memory_mb(const Json &settings) {
    return positive_integer(util::member(settings, "memoryMb")).value_or(kDefaultMemoryMb);
}

std::string window_size(const Json &settings, std::string_view key, int fallback) {
    auto v = positive_integer(util::member(settings, key));
    // A size the game cannot take (a text, 0, a fraction, beyond a Java int) gets the default.
    if (!v || *v > 0x7FFFFFFF)
        return std::to_string(fallback);
    return std::to_string(*v);
}

util::Result<std::vector<std::string>> build_arguments(const ArgumentInputs &in,
                                                       const LaunchPlaceholders &table) {
    std::vector<std::string> args = jvm_part(in);
    // If there is a profile its main class is required; the vanilla one is not used in its place.
    const Json &main =
        in.profile ? util::member(*in.profile, "mainClass") : util::member(in.vanilla, "mainClass");
    if (!main.is_string())
        return util::err("В описании версии нет mainClass");
    // The position matters: java reads what stands before the class name as its own options and
    // passes what follows to the game.
    args.push_back(main.get<std::string>());
    append(args, game_part(in));
    append(args, window_part(in.settings));
    if (in.server)
        append(args, server_part(in.vanilla, *in.server));
    return expand_placeholders(std::move(args), table);
}

} // namespace game
