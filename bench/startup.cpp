// Start-up to the page's first bridge request (its first paint has happened by then: the page
// script runs after the document is parsed), for the launcher and for a minimal WebKitGTK window
// showing the same page, alternated on one private X server. Prints both medians and the ratio.
//
// Then start-up to the moment the pack list is drawn, with 1 and with 200 packs (curated packs
// from the pack site and imported Modrinth packs, both answered by local fakes), against the
// bare window's first paint in the same rounds: min, median and max of each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "main/gui_harness.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace {

using namespace guitest;
using util::Json;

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

// The pack site's list of `curated` packs and the Modrinth answers of `imported` packs.
void serve_packs(testkit::FakeServer &server, size_t curated, size_t imported) {
    Json packs = Json::array();
    for (size_t i = 0; i < curated; ++i)
        packs.push_back(Json{{"id", fmt::format("zelto-{}", i)},
                             {"name", fmt::format("Сборка {}", i)},
                             {"minecraft", "1.20.1"},
                             {"loader", {{"type", "forge"}, {"version", "47.2.0"}}},
                             {"versions", Json::array({{{"version", "1.0"}}})}});
    server.route("/site/packs/modpacks.json",
                 testkit::Reply::ok(Json{{"packs", packs}}.dump(), "application/json"));
    for (size_t i = 0; i < imported; ++i) {
        const std::string id = fmt::format("pack{}", i);
        server.route("/mr/v2/project/" + id,
                     testkit::Reply::ok(Json{{"id", id},
                                             {"slug", id},
                                             {"title", fmt::format("Pack {}", i)},
                                             {"description", "A bench pack"},
                                             {"gallery", Json::array()}}
                                            .dump(),
                                        "application/json"));
        server.route("/mr/v2/project/" + id + "/version",
                     testkit::Reply::ok(Json::array({{{"id", "v" + id},
                                                      {"version_number", "1.0"},
                                                      {"date_published", "2026-01-01T00:00:00Z"},
                                                      {"game_versions", {"1.20.1"}},
                                                      {"loaders", {"fabric"}}}})
                                            .dump(),
                                        "application/json"));
    }
}

// Milliseconds from the start until the page has drawn its list of `count` packs: the page
// opens a pack (and stores it as the last one) right after drawing the list.
double time_to_pack_list(const XServer &x, const testkit::FakeServer &server, size_t imported) {
    testkit::TempEnv env;
    testkit::write_endpoints(env.root(), {{"https://zelto.su/", server.url("/site/")},
                                          {"https://api.modrinth.com/v2", server.url("/mr/v2")}});
    Json records = Json::array();
    for (size_t i = 0; i < imported; ++i)
        records.push_back(Json{{"id", fmt::format("mr-pack{}", i)},
                               {"source", "modrinth"},
                               {"modrinthId", fmt::format("pack{}", i)}});
    testkit::write_all(env.data_dir() / "launcher.json", Json{{"importedPacks", records}}.dump());
    Child app({"dbus-run-session", "--", launcher_path().string()}, gui_env(x.display()), true);
    Clock::time_point at;
    const auto line = app.wait_line(
        [](const std::string &l) {
            return l.rfind("ipc> ", 0) == 0 && l.find("\"lastPack\"") != std::string::npos;
        },
        60s, &at);
    app.kill_all();
    if (!line)
        return -1;
    return std::chrono::duration<double, std::milli>(at - app.started()).count();
}

struct Spread {
    double min, median, max;
};

Spread spread(const std::vector<double> &v) {
    return {*std::min_element(v.begin(), v.end()), median(v),
            *std::max_element(v.begin(), v.end())};
}

void print_row(const char *what, const Spread &s) {
    std::printf("  %-34s min %7.1f  median %7.1f  max %7.1f ms\n", what, s.min, s.median, s.max);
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

    // One pack: a single curated one. 200 packs: 100 curated and 100 imported from Modrinth.
    testkit::FakeServer one_site, many_site;
    serve_packs(one_site, 1, 0);
    serve_packs(many_site, 100, 100);
    time_to_pack_list(x, one_site, 0);
    time_to_pack_list(x, many_site, 100);
    std::vector<double> list1, list200, bare;
    for (int i = 0; i < runs; ++i) {
        const double a = time_to_pack_list(x, one_site, 0);
        const double b = time_to_pack_list(x, many_site, 100);
        const double c = time_to_first_request(x, minimal);
        if (a < 0 || b < 0 || c < 0) {
            std::fprintf(stderr, "run %d: no pack list (1: %.0f, 200: %.0f, bare %.0f)\n", i, a, b,
                         c);
            return 1;
        }
        list1.push_back(a);
        list200.push_back(b);
        bare.push_back(c);
        std::printf("run %d: list of 1 %.1f ms, list of 200 %.1f ms, bare window %.1f ms\n", i + 1,
                    a, b, c);
    }
    const Spread s1 = spread(list1), s200 = spread(list200), sb = spread(bare);
    std::printf("start-up to the drawn pack list, %d rounds:\n", runs);
    print_row("1 pack:", s1);
    print_row("200 packs (100 curated, 100 Modrinth):", s200);
    print_row("bare window, first paint:", sb);
    std::printf("ratio 1 pack / bare %.2f, 200 packs / bare %.2f (goal <= 1.30); "
                "200 / 1 %.2f (goal <= 1.10)\n",
                s1.median / sb.median, s200.median / sb.median, s200.median / s1.median);
    return 0;
}
