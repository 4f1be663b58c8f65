/*
 * Exercises the worker pool on its own, then the progress arithmetic, then whole downloads that
 * put both to work against a local fake server. The pool tests use work calls that wait for one
 * another, so the overlap they check is forced instead of left to timing. The download tests
 * prepare replies and files on disk, run the pool, then compare server hit counts, reported bytes
 * and final file contents. Callbacks may run on several workers at once, so what they share is
 * atomic or held under a mutex.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

#include "api_base/progress.h"
#include "net/download.h"
#include "net_fixture.h"
#include "support/recorder.h"

using namespace std::chrono_literals;
using testkit::Reply;
namespace fs = std::filesystem;

namespace {

// Counts how many work calls run at once and on which threads.
struct Concurrency {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    // Highest value `running` has reached. It never goes down, so once `want` calls have met,
    // later calls pass without waiting.
    int peak = 0;
    std::set<std::thread::id> threads;

    // Holds each call until `want` calls run together (or a second passes).
    void enter_and_wait(int want) {
        // `wait_for` releases the lock while it sleeps, which lets the other calls enter and raise
        // the peak. A pool with too few workers runs into the one-second limit and fails on the
        // counts instead of hanging.
        std::unique_lock lk(mu);
        threads.insert(std::this_thread::get_id());
        peak = std::max(peak, ++running);
        cv.notify_all();
        cv.wait_for(lk, 1s, [&] { return peak >= want; });
        --running;
    }
};

TEST(RunPool, StartsOneWorkerPerItemUpToTheLimit) {
    struct Case {
        size_t items, limit;
        int workers;
    };
    // With 3 items and limit 32 the item count decides, giving 3 workers; with 100 items and limit
    // 6 the limit decides, giving 6.
    for (auto c : {Case{3, 32, 3}, Case{100, 6, 6}, Case{1, 32, 1}}) {
        SCOPED_TRACE(testing::Message() << c.items << " items, limit " << c.limit);
        // All items are equal zeros, so the `done` check also shows that equal values are each
        // worked on.
        std::vector<int> items(c.items);
        Concurrency seen;
        std::atomic<int> done{0};
        auto s = net::run_pool<int>(items, c.limit, [&](const int &) -> util::Status {
            seen.enter_and_wait(c.workers);
            ++done;
            return {};
        });
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(done, static_cast<int>(c.items));
        EXPECT_EQ(seen.peak, c.workers);
        // No thread per item: the same few workers take every item.
        EXPECT_EQ(seen.threads.size(), static_cast<size_t>(c.workers));
    }
    // An empty list is a success and the work function isn't called.
    bool called = false;
    EXPECT_TRUE(net::run_pool<int>({}, 4, [&](const int &) -> util::Status {
                    called = true;
                    return {};
                }).ok());
    EXPECT_FALSE(called);
}

// Two workers take items 0 and 1. Item 1 fails first, item 0 about 50 ms later, and the pool must
// report the error that came first in time, not the one from the lowest index. The wait loop needs
// both calls to run together: with a single worker item 0 would spin forever.
TEST(RunPool, FirstFailureWinsAndStopsNewItems) {
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::mutex mu;
    std::vector<int> started;
    std::atomic<bool> second_failed{false};
    auto s = net::run_pool<int>(items, 2, [&](const int &i) -> util::Status {
        {
            std::lock_guard lk(mu);
            started.push_back(i);
        }
        if (i == 1) {
            second_failed = true;
            return util::err("второй сломался");
        }
        // The first item is still running when the second fails, and fails later itself.
        while (!second_failed)
            std::this_thread::sleep_for(1ms);
        // The flag is set just before item 1 returns, so this pause gives the pool time to record
        // that error before item 0 returns its own.
        std::this_thread::sleep_for(50ms);
        return util::err("первый тоже");
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "второй сломался");
    // The two workers may log their items in either order, so the list is sorted before it is
    // compared.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
}

// The exception's `what()` text must come back as the pool's error. An exception that escaped a
// `std::thread` would end the whole process.
TEST(RunPool, ThrowingWorkBecomesTheMessage) {
    std::vector<int> items{1, 2, 3};
    auto s = net::run_pool<int>(items, 1, [](const int &i) -> util::Status {
        if (i == 2)
            throw std::runtime_error("сбой");
        return {};
    });
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "сбой");
}

TEST(FileProgress, TextsAndFractions) {
    const int64_t MiB = 1048576;
    struct Case {
        const char *name;
        std::vector<uint64_t> sizes;
        std::vector<int64_t> deltas;
        std::string text;
        double progress; // overall value of the sink: 0.6 + 0.37 * fraction
    };
    // A size of 0 means unknown: the text then leaves out the total and the fraction stays 0. In
    // the third case 12 MiB and a quarter are reported, so the text shows 12 of 40 while the bar
    // uses the exact 12.25 / 40 = 0.30625, about 0.713 overall. Negative deltas take back bytes of
    // a failed attempt.
    const Case cases[] = {
        {"a size unknown", {0, 10 * MiB}, {MiB * 7 / 2}, "Файлы игры: 3.5 МБ", 0.6},
        {"all known", {40 * MiB}, {15 * MiB}, "Файлы игры: 15 из 40 МБ", 0.6 + 0.37 * 0.375},
        {"drops decimals from 10 MiB",
         {20 * MiB, 20 * MiB},
         {12 * MiB, MiB / 4},
         "Файлы игры: 12 из 40 МБ",
         0.6 + 0.37 * (12.25 / 40)},
        {"small total keeps the decimal",
         {MiB * 5 / 2},
         {MiB},
         "Файлы игры: 1.0 из 2.5 МБ",
         0.6 + 0.37 * 0.4},
        {"more than announced caps at 1", {MiB}, {2 * MiB}, "Файлы игры: 2.0 из 1.0 МБ", 0.97},
        {"failed attempt taken back", {0}, {3 * MiB, -3 * MiB}, "Файлы игры: 0.0 МБ", 0.6},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<net::DownloadItem> items;
        for (auto sz : c.sizes)
            items.push_back(
                {.dest = "/x", .relPath = "x", .url = "http://127.0.0.1/", .sha1 = {}, .size = sz});
        testkit::UiRecorder ui;
        api::ProgressSink sink;
        auto p = net::make_file_progress(items, &sink, "Файлы игры");
        for (auto d : c.deltas)
            net::report_file_progress(&p, d);
        auto events = ui.events("progress");
        // Each delta gives one event, even when it is negative.
        ASSERT_EQ(events.size(), c.deltas.size());
        EXPECT_EQ(events.back()["stage"], "game");
        EXPECT_EQ(events.back()["text"], c.text);
        EXPECT_NEAR(events.back()["progress"].get<double>(), c.progress, 1e-5);
    }
    // The byte count, not the rounded number, decides on the decimal: one byte under 10 MiB rounds
    // to 10.0 and keeps it, exactly 10 MiB drops it.
    EXPECT_EQ(net::format_mb(10485760 - 1), "10.0");
    EXPECT_EQ(net::format_mb(10485760), "10");
    EXPECT_EQ(net::format_mb(0), "0.0");
}

// GoogleTest builds a new fixture for each test, so files, routes and hit counts don't carry over
// from one test to the next.
class PoolDownloadTest : public nettest::NetTest {};

TEST_F(PoolDownloadTest, GameFilesArriveVerifiedWithProgress) {
    std::vector<net::DownloadItem> items;
    uint64_t total = 0;
    for (int i = 0; i < 24; ++i) {
        std::string body = nettest::random_bytes(1000 + i * 5000, i);
        std::string path = "/files/lib" + std::to_string(i) + ".jar";
        // File 5 loses its first connection, so its item succeeds only if the download tries
        // again.
        server.route(path, i == 5 ? std::vector{Reply::drop(), Reply::ok(body)}
                                  : std::vector{Reply::ok(body)});
        items.push_back({.dest = env.root() / "libraries" / ("lib" + std::to_string(i) + ".jar"),
                         .relPath = "lib" + std::to_string(i) + ".jar",
                         .url = server.url(path),
                         .sha1 = nettest::sha1_hex(body),
                         .size = body.size()});
        total += body.size();
    }
    testkit::UiRecorder ui;
    api::ProgressSink sink;
    auto progress = net::make_file_progress(items, &sink, "Библиотеки");
    auto s = net::download_files(items, 32, progress);
    ASSERT_TRUE(s.ok()) << s.error();
    for (auto &it : items)
        EXPECT_EQ(*net::sha1_file(it.dest), *it.sha1);
    // The byte count must match exactly, so the retry of file 5 may not add anything twice. The 24
    // bodies make 1404000 bytes, shown as 1.3 of 1.3.
    EXPECT_EQ(progress.done.load(), static_cast<int64_t>(total));
    auto events = ui.events("progress");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["text"],
              "Библиотеки: " + net::format_mb(total) + " из " + net::format_mb(total) + " МБ");
    EXPECT_NEAR(events.back()["progress"].get<double>(), 0.97, 1e-5);

    // The pack-file pool only counts bytes.
    std::atomic<int64_t> counted{0};
    auto c = net::run_pool<net::DownloadItem>(items, 6, [&](const net::DownloadItem &it) {
        return net::download(it.url, it.dest.string() + ".copy", it.sha1, net::count_file_bytes,
                             &counted);
    });
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(counted.load(), static_cast<int64_t>(total));
}

// Items for the pool: one file each under root/libraries, served at /files/<name>.
struct PoolFiles {
    // `items[i]` belongs to `bodies[i]`. A test may append further items by hand, so loops over
    // both stop at `bodies.size()`.
    std::vector<net::DownloadItem> items;
    std::vector<std::string> bodies;
    void add(testkit::FakeServer &server, const fs::path &root, const std::string &name,
             std::vector<Reply> replies, std::string body) {
        // The hash and size come from `body`, not from the replies, so a test can announce one
        // content and serve another.
        server.route("/files/" + name, std::move(replies));
        items.push_back({.dest = root / "libraries" / name,
                         .relPath = name,
                         .url = server.url("/files/" + name),
                         .sha1 = nettest::sha1_hex(body),
                         .size = body.size()});
        // Moved only now, since the hash and the size above are taken from it.
        bodies.push_back(std::move(body));
    }
};

TEST_F(PoolDownloadTest, EveryFileIsWholeBeforeItTakesItsName) {
    PoolFiles f;
    for (int i = 0; i < 12; ++i) {
        std::string body = nettest::random_bytes(20000 + i * 3000, 40 + i);
        f.add(server, env.root(), "f" + std::to_string(i), {Reply::ok(body)}, body);
    }
    // The same destination twice is one download.
    f.items.push_back(f.items[3]);
    std::mutex mu;
    size_t renames = 0, whole_at_rename = 0;
    // The hook replaces the real rename, so it has to do the move itself and return the error
    // number, 0 for success. It reads the source file first, which catches content that is
    // incomplete at that moment.
    net::set_rename_for_tests([&](const fs::path &from, const fs::path &to) {
        std::lock_guard lk(mu);
        ++renames;
        // Stopping at `bodies.size()` leaves out the appended duplicate; otherwise f3 would match
        // twice and the count would be 13.
        for (size_t i = 0; i < f.bodies.size(); ++i)
            if (f.items[i].dest == to)
                whole_at_rename += testkit::read_all(from) == f.bodies[i];
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec.value();
    });
    std::atomic<int64_t> bytes{0};
    auto s = net::download_files(f.items, 4, [&](const net::Progress &p) { bytes += p.delta; });
    // The hook refers to locals of this test, so it is removed before an `ASSERT` can return from
    // the function.
    net::set_rename_for_tests({});
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(renames, 12u);
    EXPECT_EQ(whole_at_rename, 12u) << "a part file took its name before it was whole";
    int64_t total = 0;
    for (size_t i = 0; i < f.bodies.size(); ++i) {
        EXPECT_EQ(testkit::read_all(f.items[i].dest), f.bodies[i]);
        EXPECT_FALSE(fs::exists(f.items[i].dest.string() + ".part"));
        total += static_cast<int64_t>(f.bodies[i].size());
    }
    EXPECT_EQ(server.hits("/files/f3"), 1u);
    // f3 is counted once here too: 12 bodies, 438000 bytes.
    EXPECT_EQ(bytes.load(), total);
}

TEST_F(PoolDownloadTest, AfterAFailureTheFinishedFilesAreStillPutInPlace) {
    PoolFiles f;
    const std::string slow = nettest::random_bytes(30000, 1);
    // The first worker is still fetching this one when the second has failed for good.
    f.add(server, env.root(), "slow", {Reply::ok(slow).after(300ms)}, slow);
    // "never" is not served; it only gives the item a hash and a size.
    f.add(server, env.root(), "broken", {Reply::with_status(404)}, "never");
    for (int i = 0; i < 6; ++i) {
        std::string body = nettest::random_bytes(1000, 60 + i);
        f.add(server, env.root(), "later" + std::to_string(i), {Reply::ok(body)}, body);
    }
    testkit::write_all(f.items[2].dest, "an older copy");
    auto s = net::download_files(f.items, 2, [](const net::Progress &) {});
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("404"), std::string::npos) << s.error();
    // A 404 is asked for five times before the item counts as failed. The fixture's instant retry
    // waits let that fit into the 300 ms of the slow reply.
    EXPECT_EQ(server.hits("/files/broken"), 5u);
    // The failure elsewhere doesn't cancel a download already under way: it runs to its end and
    // gets its final name.
    EXPECT_EQ(testkit::read_all(f.items[0].dest), slow);
    EXPECT_FALSE(fs::exists(f.items[1].dest));
    // No new item started after the failure; what was there stays as it was.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(server.hits("/files/later" + std::to_string(i)), 0u);
    EXPECT_EQ(testkit::read_all(f.items[2].dest), "an older copy");
    for (auto &it : f.items)
        EXPECT_FALSE(fs::exists(it.dest.string() + ".part")) << it.relPath;
}

TEST_F(PoolDownloadTest, FinishedFilesLandWhileThePoolStillRuns) {
    PoolFiles f;
    // Held by the client at its first chunk until the test lets it go; it starts first, so the
    // pool runs until then.
    const std::string held = nettest::random_bytes(123457, 99);
    f.add(server, env.root(), "held", {Reply::ok(held)}, held);
    for (int i = 0; i < 8; ++i) {
        std::string body = nettest::random_bytes(5000 + i, 80 + i);
        f.add(server, env.root(), "quick" + std::to_string(i), {Reply::ok(body)}, body);
    }
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    auto progress = [&](const net::Progress &p) {
        // The announced length tells the held file apart: the quick ones have 5000 to 5007 bytes,
        // so their workers never block here.
        if (p.length != held.size())
            return;
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return released; });
    };
    util::Status status;
    // `download_files` blocks until the pool ends, so it gets its own thread. `status` is written
    // there and read only after the join.
    std::thread pool([&] { status = net::download_files(f.items, 4, progress); });
    auto landed = [&] {
        for (size_t i = 1; i < f.items.size(); ++i)
            if (!fs::exists(f.items[i].dest))
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!landed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // `EXPECT` and not `ASSERT`: an early return would skip the release and destroy a joinable
    // thread, which ends the process.
    EXPECT_TRUE(landed()) << "the finished files waited for the whole pool";
    EXPECT_FALSE(fs::exists(f.items[0].dest));
    {
        // Changed under the mutex so that the worker can't miss the wake-up between testing the
        // flag and going to sleep.
        std::lock_guard lk(mu);
        released = true;
    }
    cv.notify_all();
    pool.join();
    ASSERT_TRUE(status.ok()) << status.error();
    for (size_t i = 0; i < f.items.size(); ++i) {
        EXPECT_EQ(testkit::read_all(f.items[i].dest), f.bodies[i]);
        EXPECT_FALSE(fs::exists(f.items[i].dest.string() + ".part"));
    }
}

TEST_F(PoolDownloadTest, ALeftoverIsTakenOnlyWhenItsSizeAndHashMatch) {
    const fs::path canary = env.root() / "outside" / "canary";
    testkit::write_all(canary, "the player's own file");
    struct Case {
        const char *name;
        std::function<void(const fs::path &part, const std::string &body)> leave;
        bool hashed;
        // Requests the server should see: 0 when the leftover is taken as it is, 1 when the file
        // has to be fetched.
        size_t requests;
    };
    // Only the first leftover has both the right size and a matching hash. Writing through the
    // link would change the canary, and simply opening the FIFO could block until another process
    // opened its other end.
    const Case cases[] = {
        {"a whole leftover", [](auto &part, auto &body) { testkit::write_all(part, body); }, true,
         0},
        {"half of it",
         [](auto &part, auto &body) { testkit::write_all(part, body.substr(0, body.size() / 2)); },
         true, 1},
        {"the right size with other bytes",
         [](auto &part, auto &body) { testkit::write_all(part, std::string(body.size(), 'z')); },
         true, 1},
        {"whole, with no hash to vouch for it",
         [](auto &part, auto &body) { testkit::write_all(part, body); }, false, 1},
        {"a link to a file outside", [&](auto &part, auto &) { fs::create_symlink(canary, part); },
         true, 1},
        {"a FIFO", [](auto &part, auto &) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }, true, 1},
    };
    PoolFiles f;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string body = nettest::random_bytes(70000 + i, 120 + i);
        f.add(server, env.root(), "c" + std::to_string(i), {Reply::ok(body)}, body);
        if (!cases[i].hashed)
            f.items.back().sha1.reset();
        // The leftover is laid down before the download runs, so its folder must exist already.
        fs::create_directories(f.items.back().dest.parent_path());
        cases[i].leave(f.items.back().dest.string() + ".part", body);
    }
    std::atomic<int64_t> bytes{0};
    std::atomic<size_t> finished{0};
    auto s = net::download_files(
        f.items, 4, [&](const net::Progress &p) { bytes += p.delta; },
        [&](const net::DownloadItem &) { ++finished; });
    ASSERT_TRUE(s.ok()) << s.error();
    int64_t total = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(server.hits("/files/c" + std::to_string(i)), cases[i].requests);
        EXPECT_EQ(testkit::read_all(f.items[i].dest), f.bodies[i]);
        // Renaming a link moves the link itself, so matching content alone wouldn't prove that a
        // regular file was put here.
        EXPECT_FALSE(fs::is_symlink(f.items[i].dest));
        // `symlink_status` looks at the entry itself; a plain `exists` would follow a link and
        // miss a dangling one.
        EXPECT_FALSE(fs::exists(fs::symlink_status(f.items[i].dest.string() + ".part")));
        total += static_cast<int64_t>(f.bodies[i].size());
    }
    EXPECT_EQ(testkit::read_all(canary), "the player's own file");
    // A taken leftover counts as fetched, so the progress reaches its end.
    EXPECT_EQ(bytes.load(), total);
    // The callback runs for the taken leftover as well: six calls for five requests.
    EXPECT_EQ(finished.load(), std::size(cases));

    // A known size ends a body that would never end.
    PoolFiles endless;
    endless.add(server, env.root(), "endless", {Reply::endless(f.bodies[0], 0ms)}, f.bodies[0]);
    auto e = net::download_files(endless.items, 2, [](const net::Progress &) {});
    ASSERT_FALSE(e.ok());
    // `rfind` with position 0 can match only at the start, so this checks the prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(e.error().rfind("Размер не совпал: endless с 127.0.0.1 (получено больше", 0), 0u)
        << e.error();
    EXPECT_FALSE(fs::exists(endless.items[0].dest));
}

} // namespace
