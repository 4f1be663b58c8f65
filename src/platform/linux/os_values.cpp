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

std::string natives_arch() {
    return sizeof(void *) == 8 ? "64" : "32";
}

std::string classpath_separator() {
    return ":";
}

std::filesystem::path java_in_runtime() {
    return std::filesystem::path("bin") / "java";
}

std::string java_runtime_query() {
#if defined(__aarch64__)
    return "os=linux&architecture=aarch64";
#else
    return "os=linux&architecture=x64";
#endif
}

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
    if (!home.empty()) {
        out.push_back(home / ".minecraft");
        out.push_back(home / ".minecraftx");
        out.push_back(home / "curseforge" / "minecraft" / "Install");
    }
    if (!data.empty())
        out.push_back(data / "PrismLauncher");
    return out;
}

} // namespace platform
