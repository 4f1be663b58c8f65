// Linux values of the game runtime.
#include "platform/os_values.h"

#include "platform/fs.h"

namespace platform {

std::string rule_os_name() {
    return "linux";
}

std::string rule_excluded_arch() {
    return "x86";
}

// Follows the pointer size of this build, not the machine: a 32-bit build on a 64-bit system
// answers "32".
std::string natives_arch() {
    return sizeof(void *) == 8 ? "64" : "32";
}

std::string classpath_separator() {
    return ":";
}

// A relative path, to be joined to the folder of a Java runtime.
std::filesystem::path java_in_runtime() {
    return std::filesystem::path("bin") / "java";
}

// Settled at compile time: an aarch64 build asks for aarch64, any other target for x64.
std::string java_runtime_query() {
#if defined(__aarch64__)
    return "os=linux&architecture=aarch64";
#else
    return "os=linux&architecture=x64";
#endif
}

// Windows splits Java into java.exe and the windowless javaw.exe; here one program serves both
// uses, the same name java_in_runtime ends in.
std::string console_java_name() {
    return "java";
}

std::vector<std::filesystem::path> other_launcher_roots() {
    // The Linux homes of the launchers the Windows list names: the official launcher's
    // ~/.minecraft, ~/.minecraftx, the CurseForge app's install folder and Prism Launcher's
    // data folder (XDG data home, the APPDATA stand-in).
    std::vector<std::filesystem::path> out;
    const std::filesystem::path home = home_dir();
    const std::filesystem::path data = app_data_root();
    // Joining to an empty home would give the relative path ".minecraft", which would then be
    // looked up in the current directory. The paths are candidates only: none is checked for
    // existence.
    if (!home.empty()) {
        out.push_back(home / ".minecraft");
        out.push_back(home / ".minecraftx");
        out.push_back(home / "curseforge" / "minecraft" / "Install");
    }
    if (!data.empty())
        out.push_back(data / "PrismLauncher");
    return out;
}

std::vector<std::filesystem::path> launcher_instance_roots(OtherLauncher which) {
    const std::filesystem::path home = home_dir();
    const std::filesystem::path data = app_data_root();
    // Flatpak builds keep their data below ~/.var/app/<app id>/data.
    const std::filesystem::path flatpak = home.empty() ? home : home / ".var" / "app";
    std::vector<std::filesystem::path> out;
    // Skips a place whose base folder is unknown, for the same reason as the empty checks in
    // other_launcher_roots. `rest` must stay relative, since joining an absolute path would drop
    // the base.
    auto add = [&out](const std::filesystem::path &base, std::filesystem::path rest) {
        if (!base.empty())
            out.push_back(base / rest);
    };
    switch (which) {
    case OtherLauncher::MinecraftX:
        add(home, std::filesystem::path(".minecraftx") / "instances");
        break;
    case OtherLauncher::CurseForge:
        add(home, std::filesystem::path("curseforge") / "minecraft" / "Instances");
        break;
    // With home /home/u the Flatpak entry becomes
    // /home/u/.var/app/org.prismlauncher.PrismLauncher/data/PrismLauncher/instances. The multimc
    // folder is listed under this launcher too.
    case OtherLauncher::Prism:
        add(data, std::filesystem::path("PrismLauncher") / "instances");
        add(flatpak, std::filesystem::path("org.prismlauncher.PrismLauncher") / "data" /
                         "PrismLauncher" / "instances");
        add(data, std::filesystem::path("multimc") / "instances");
        break;
    // Two data folder names are tried, and the instances sit in "profiles" here, not in
    // "instances".
    case OtherLauncher::ModrinthApp:
        add(data, std::filesystem::path("ModrinthApp") / "profiles");
        add(data, std::filesystem::path("com.modrinth.theseus") / "profiles");
        add(flatpak, std::filesystem::path("com.modrinth.ModrinthApp") / "data" / "ModrinthApp" /
                         "profiles");
        break;
    case OtherLauncher::ATLauncher:
        add(data, std::filesystem::path("atlauncher") / "instances");
        add(flatpak, std::filesystem::path("com.atlauncher.ATLauncher") / "data" / "atlauncher" /
                         "instances");
        break;
    }
    return out;
}

// An unknown home gives an empty path, so callers need to test for that before joining anything to
// it.
std::filesystem::path official_launcher_dir() {
    const std::filesystem::path home = home_dir();
    return home.empty() ? home : home / ".minecraft";
}

// Nothing is normalised here, so the text must come in already resolved: "a/../b" and "b" would
// compare as different, as would "Mods" and "mods".
std::string path_compare_text(const std::string &resolved) {
    // Linux file names are case-sensitive: two spellings are two folders.
    return resolved;
}

} // namespace platform
