#pragma once
// Values of the game runtime that differ per OS: the library rule's os name, the classpath
// separator, the Java executable inside a runtime, and where other launchers keep game files.
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// `os.name` that a library or argument rule must name to apply here ("windows" on Windows).
std::string rule_os_name();
// `os.arch` of a rule that excludes this build (a 64-bit build skips "x86" rules).
std::string rule_excluded_arch();
// What `${arch}` stands for in a library's natives classifier: "64" or "32" (the build's word).
std::string natives_arch();
// Between classpath entries and in `${classpath_separator}`.
std::string classpath_separator();
// The Java executable below a runtime's home folder.
std::filesystem::path java_in_runtime();
// The query keys of the Adoptium runtime this system runs: "os=…&architecture=…".
std::string java_runtime_query();
// File name of the console Java beside a given Java executable (java.exe on Windows).
std::string console_java_name();

// Game-file folders of other launchers on this computer, in the order they are tried. Each
// holds `versions`, `libraries` and `assets` in the layout of `.minecraft`. Not checked for
// existence here.
std::vector<std::filesystem::path> other_launcher_roots();

// The launchers whose instances can be imported, in the order they are looked at.
enum class OtherLauncher { MinecraftX, CurseForge, Prism, ModrinthApp, ATLauncher };
// The folders that hold one instance per sub-folder, in the order they are tried. A folder whose
// base (home, data folder) is unknown is left out, never made relative to the working folder.
std::vector<std::filesystem::path> launcher_instance_roots(OtherLauncher which);
// The official launcher's game folder (it holds launcher_profiles.json); empty when unknown.
std::filesystem::path official_launcher_dir();
// The text two resolved paths are compared by: the path itself where file names keep their case.
std::string path_compare_text(const std::string &resolved);

} // namespace platform
