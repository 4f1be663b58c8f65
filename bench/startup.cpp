// Start-up to the page's first bridge request (its first paint has happened by then: the page
// script runs after the document is parsed), for the launcher and for a minimal WebKitGTK window
// showing the same page, alternated on one private X server. Prints both medians and the ratio.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "main/gui_harness.h"
#include "support/temp_env.h"

namespace {

using namespace guitest;

// Milliseconds from the start until the "ipc> " line, or a negative number on failure.
double time_to_first_request(const XServer &x, const fs::path &program) {
    testkit::TempEnv env; // fresh data folders: nothing cached from the run before
    Child app({"dbus-run-session", "--", program.string()}, gui_env(x.display()), true);
    Clock::time_point at;
    const auto line =
        app.wait_line([](const std::string &l) { return l.rfind("ipc> ", 0) == 0; }, 60s, &at);
    app.kill_all();
    if (!line)
        return -1;
    return std::chrono::duration<double, std::milli>(at - app.started()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const fs::path launcher = launcher_path();
    const fs::path minimal = fs::path(ZELTO_BUILD_DIR) / "bench" / "bench_minimal_webview";
    XServer x;
    // One untimed start each, so both find the system's libraries in the page cache.
    time_to_first_request(x, launcher);
    time_to_first_request(x, minimal);

    std::vector<double> ours, reference;
    for (int i = 0; i < runs; ++i) {
        const double a = time_to_first_request(x, launcher);
        const double b = time_to_first_request(x, minimal);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "run %d: no first request (launcher %.0f, minimal %.0f)\n", i, a,
                         b);
            return 1;
        }
        ours.push_back(a);
        reference.push_back(b);
        std::printf("run %d: launcher %.1f ms, minimal %.1f ms\n", i + 1, a, b);
    }
    const double mo = median(ours), mr = median(reference);
    std::printf("median start-up to first request: launcher %.1f ms, minimal WebKitGTK %.1f ms, "
                "ratio %.2f (goal <= 1.20)\n",
                mo, mr, mo / mr);
    return 0;
}
