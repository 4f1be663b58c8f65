/*
 * Finds a JDK, runs its tools as child processes and uses them to build jars and a small shared
 * runtime archive. Both builders look up the JDK first, work in a mkdtemp folder and hand a failed
 * tool's output back as the error text. That works because run_program, through which all children
 * start, merges standard output and error into one string. The archive is shared between programs
 * through the build folder, and within one program through a static.
 */
#include "support/java_kit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char **environ;

namespace testkit {

namespace {

bool executable(const fs::path &p) {
    return ::access(p.c_str(), X_OK) == 0;
}

// All three tools must be there: a folder with java but no javac gives nothing, so the search goes
// on.
std::optional<JavaTools> tools_in(const fs::path &bin) {
    JavaTools t{bin / "java", bin / "javac", bin / "jar"};
    if (executable(t.java) && executable(t.javac) && executable(t.jar))
        return t;
    return std::nullopt;
}

// The stream is a temporary, closed at the end of its statement, so the bytes are on file before a
// tool is started to read them.
void write_file(const fs::path &p, const std::string &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

std::optional<JavaTools> find_java_tools() {
    // An empty JAVA_HOME counts as unset, and one without the three tools falls through to PATH.
    if (const char *home = std::getenv("JAVA_HOME"); home && *home)
        if (auto t = tools_in(fs::path(home) / "bin"))
            return t;
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty() || !executable(fs::path(dir) / "javac"))
            continue;
        // /usr/bin/javac is a link into the JDK: take the java beside the real javac.
        std::error_code ec;
        fs::path real = fs::canonical(fs::path(dir) / "javac", ec);
        if (!ec)
            if (auto t = tools_in(real.parent_path()))
                return t;
        // Reached when the link cannot be resolved or the real folder lacks a tool; the PATH entry
        // itself may still hold all three.
        if (auto t = tools_in(dir))
            return t;
    }
    return std::nullopt;
}

int run_program(const fs::path &program, const std::vector<std::string> &args,
                std::string *output) {
    int fds[2];
    // Close-on-exec keeps the raw pipe ends out of the child. The copies that dup2 makes at 1 and
    // 2 do not carry the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<std::string> argv_text = {program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into argv_text's strings, so argv_text must not grow or change from here
    // until the spawn.
    for (auto &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // No PATH search happens here, so the program needs its path. Failure comes back as the return
    // value, not through errno.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // End of file comes only when every write end is closed, hence the parent's close just before.
    // Reading must also precede waitpid: a child that fills the pipe would block and never exit.
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (output)
        *output = out;
    if (rc != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, the same as one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string build_jar(const fs::path &jar, const JarContents &contents) {
    auto tools = find_java_tools();
    if (!tools)
        return "no JDK found";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards; the parent
    // folder has to exist by then.
    std::string tmpl = (jar.parent_path() / ".jar-work-XXXXXX").string();
    fs::create_directories(jar.parent_path());
    if (!::mkdtemp(tmpl.data()))
        return "mkdtemp failed";
    const fs::path work(tmpl);
    const fs::path src = work / "src", classes = work / "classes";
    fs::create_directories(classes);
    std::vector<std::string> javac_args = {"-encoding", "UTF-8", "-d", classes.string()};
    for (auto &[name, text] : contents.sources) {
        write_file(src / name, text);
        javac_args.push_back((src / name).string());
    }
    for (auto &[name, bytes] : contents.resources)
        write_file(classes / name, bytes);
    std::string out;
    // Without sources javac is skipped, as it fails when given no files; a jar of resources alone
    // can still be built.
    if (!contents.sources.empty() && run_program(tools->javac, javac_args, &out) != 0)
        return "javac: " + out;
    std::vector<std::string> jar_args = {"--create", "--file", jar.string()};
    if (!contents.main_class.empty())
        jar_args.insert(jar_args.end(), {"--main-class", contents.main_class});
    // Packing "." from inside the classes folder makes entry names relative, such as
    // pkg/Main.class.
    jar_args.insert(jar_args.end(), {"-C", classes.string(), "."});
    int code = run_program(tools->jar, jar_args, &out);
    std::error_code ec;
    fs::remove_all(work, ec);
    return code == 0 ? "" : "jar: " + out;
}

const RuntimeArchive &small_runtime_archive() {
    // The lambda runs once per process, and a failed result is kept too: later calls return the
    // same error without another try.
    static const RuntimeArchive made = [] {
        RuntimeArchive r{.archive = fs::path(ZELTO_BUILD_DIR) / "test-java-runtime" /
                                    "OpenJDK17U-jre_test_linux_hotspot.tar.gz",
                         .top = "jdk-17-test-jre"};
        // An archive from an earlier run is reused as it is, so a change to the jlink options
        // shows only after that file is deleted.
        if (fs::exists(r.archive))
            return r;
        auto tools = find_java_tools();
        const fs::path jlink = tools ? tools->java.parent_path() / "jlink" : fs::path();
        if (!tools || !executable(jlink)) {
            r.error = "no jlink found";
            return r;
        }
        // Test programs run side by side: each builds in a folder of its own, the first rename
        // wins and the others use its result.
        std::string tmpl = (fs::path(ZELTO_BUILD_DIR) / ".java-runtime-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            r.error = "mkdtemp failed";
            return r;
        }
        const fs::path work(tmpl);
        std::string out;
        // jlink creates its output folder itself and refuses an existing one, so only the parent
        // is made beforehand. bsdtar starts only if jlink returned 0, and `out` holds the text of
        // whichever ran last.
        if (run_program(jlink,
                        {"--add-modules", "java.base,java.management", "--strip-debug",
                         "--no-header-files", "--no-man-pages", "--output",
                         (work / r.top).string()},
                        &out) != 0 ||
            run_program(
                "/usr/bin/bsdtar",
                {"-czf", (work / r.archive.filename()).string(), "-C", work.string(), r.top},
                &out) != 0) {
            r.error = out;
            return r;
        }
        fs::create_directories(r.archive.parent_path());
        std::error_code ec;
        fs::rename(work / r.archive.filename(), r.archive, ec); // atomic: whole or not at all
        fs::remove_all(work, ec);
        // The file's presence decides, not `ec`, which by now holds the result of remove_all.
        if (!fs::exists(r.archive))
            r.error = "the runtime archive did not land";
        return r;
    }();
    return made;
}

} // namespace testkit
