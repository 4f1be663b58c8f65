#pragma once
// Small Java programs for tests, compiled with the machine's JDK (javac and jar) into a jar.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

namespace fs = std::filesystem;

struct JavaTools {
    fs::path java, javac, jar;
};
// The JDK of $JAVA_HOME, else the one whose javac is on PATH; none without a full JDK.
std::optional<JavaTools> find_java_tools();

// Runs a program with an argument list (no shell); its exit code (-1 when it could not run),
// standard output and error collected into `output` when given.
int run_program(const fs::path &program, const std::vector<std::string> &args,
                std::string *output = nullptr);

struct JarContents {
    // Java sources: file name below the source root ("pkg/Main.java") → text.
    std::vector<std::pair<std::string, std::string>> sources = {};
    std::string main_class = {}; // "pkg.Main"; empty: no Main-Class
    // Extra entries: name inside the jar ("version.json") → bytes.
    std::vector<std::pair<std::string, std::string>> resources = {};
};
// Compiles and packs into `jar`, using a private work folder beside it. "" on success, else
// the tools' output.
std::string build_jar(const fs::path &jar, const JarContents &contents);

// A small Java runtime (java.base and java.management, made with the JDK's jlink) packed like
// an Adoptium build: one folder `top` holding bin/java, in a .tar.gz. Made once below the build
// folder and shared by every test program; none without jlink (`error` says why).
struct RuntimeArchive {
    fs::path archive;
    std::string top;
    std::string error;
};
const RuntimeArchive &small_runtime_archive();

} // namespace testkit
