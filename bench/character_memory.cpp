// Memory of the real window around the character editor, on one private X server with Mesa's
// software renderer: the summed PSS of every process of the program (WebKit's web and network
// processes included) while idle, after 5 and after 20 openings and closings of the editor, each
// read 20 s after the last close, against a bare WebKitGTK window showing the same page in the
// same run. Prints the figures and the ratios.
//   bench_character_memory [--cycles 20] [--settle 20] [--detail]
// --detail prints each process's own figure too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "main/gui_harness.h"
#include "support/temp_env.h"

namespace {

using namespace guitest;

long pss_kib(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "Pss:") {
            in >> value;
            return value;
        }
        in.ignore(4096, '\n');
    }
    return 0;
}

// MiB of PSS of the process and all its descendants; with `detail`, each process on its own line.
double tree_pss_mib(pid_t root, bool detail = false) {
    long kib = 0;
    for (const pid_t p : process_tree(root)) {
        const long own = pss_kib(p);
        kib += own;
        if (detail)
            std::printf("    %-20s %8.1f MiB\n", process_name(p).c_str(),
                        static_cast<double>(own) / 1024.0);
    }
    return static_cast<double>(kib) / 1024.0;
}

} // namespace

int main(int argc, char **argv) {
    int cycles = 20, settle = 20;
    bool detail = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--detail"))
            detail = true;
        else if (!std::strcmp(argv[i], "--cycles") && i + 1 < argc)
            cycles = std::max(6, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--settle") && i + 1 < argc)
            settle = std::max(1, std::atoi(argv[++i]));
    }
    const auto wait_settle = [&] { std::this_thread::sleep_for(std::chrono::seconds(settle)); };
    XServer x;
    testkit::TempEnv env;
    auto run_env = offline_player_env(env, x);
    // The player's window composites: WebGL draws as it does for them.
    run_env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");

    double bare = 0;
    {
        Child c({"dbus-run-session", "--",
                 (fs::path(ZELTO_BUILD_DIR) / "bench" / "bench_minimal_webview").string()},
                run_env, true);
        if (!c.wait_line([](const std::string &l) { return l.rfind("ipc> ", 0) == 0; }, 60s)) {
            std::fprintf(stderr, "the bare window sent no request\n");
            return 1;
        }
        wait_settle();
        bare = tree_pss_mib(c.pid(), detail);
    }

    Child app({"dbus-run-session", "--", launcher_path().string()}, run_env, true);
    const std::string win = window_of(x, 60s);
    if (win.empty() || !app.wait_line_with("ipc> ", 60s)) {
        std::fprintf(stderr, "the launcher window did not come up\n%s", app.all_lines().c_str());
        return 1;
    }
    run_tool({"xdotool", "windowmove", "--sync", win, "0", "0"}, x.display());
    wait_settle();
    const double idle = tree_pss_mib(app.pid(), detail);
    std::printf("bare window idle: %.1f MiB; launcher idle: %.1f MiB (%.2f x bare)\n", bare, idle,
                idle / bare);
    std::fflush(stdout);

    std::map<int, double> after;
    for (int i = 1; i <= cycles; ++i) {
        // The title bar's character button; the dialog asks for its state at once.
        click_at(x, win, 890, 22);
        if (!app.wait_lines_with("\"ch\":\"char:get\"", static_cast<size_t>(i), 30s)) {
            std::fprintf(stderr, "opening %d: no char:get\n%s", i, app.all_lines().c_str());
            return 1;
        }
        // The preview starts and draws for a while, as when a player looks at it.
        std::this_thread::sleep_for(6s);
        // A press on the backdrop left of the dialog closes it.
        click_at(x, win, 20, 650);
        std::this_thread::sleep_for(1500ms);
        if (i == 5 || i == cycles) {
            wait_settle();
            after[i] = tree_pss_mib(app.pid(), detail);
            std::printf("after %d cycles: %.1f MiB (%.2f x idle, %.2f x bare)\n", i, after[i],
                        after[i] / idle, after[i] / bare);
            std::fflush(stdout);
        }
    }
    const double growth = (after[cycles] - after[5]) / (cycles - 5);
    std::printf(
        "character editor memory: idle %.1f MiB, after 5 cycles %.2f x idle (goal <= 1.10), "
        "growth %.2f MiB per cycle from 5 to %d (goal <= 1); bare window %.1f MiB\n",
        idle, after[5] / idle, growth, cycles, bare);
    return 0;
}
