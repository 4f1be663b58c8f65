/*
 * Checks how progress reports and other messages travel from worker threads to the page. A
 * recorder takes the page's place and keeps the scripts it is sent, from which the tests read
 * events by name. It must exist before anything is emitted, because messages without a receiver
 * are dropped. The progress sink turns a stage and a fraction into one number that does not fall,
 * also when several threads report at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api_base/events.h"
#include "api_base/progress.h"
#include "support/recorder.h"

namespace {

using util::Json;

TEST(ProgressSink, MapsStagesIntoOneRisingValue) {
    testkit::UiRecorder rec;
    api::ProgressSink sink;
    sink.report("download", "Загрузка", 0.5f);
    sink.report("check", "Проверка", 1.0f); // an earlier stage re-sends the higher value
    auto events = rec.events("progress");
    ASSERT_EQ(events.size(), 2u);
    // Halfway through the download stage gives 0.29 overall. A finished check stage lies lower, so
    // the second event carries its own text but repeats 0.29.
    EXPECT_EQ(events[0], (Json{{"stage", "download"}, {"text", "Загрузка"}, {"progress", 0.29}}));
    EXPECT_EQ(events[1], (Json{{"stage", "check"}, {"text", "Проверка"}, {"progress", 0.29}}));
    // The page reads the number as written: the shortest form of the 32-bit value.
    EXPECT_EQ(
        rec.scripts()[0],
        R"(window.__zeltoEmit("progress", {"stage":"download","text":"Загрузка","progress":0.29}))");
}

TEST(ProgressSink, StaysBelowTheDoneValue) {
    // A missing fraction reports a stage without a measure of how far it has come, as "resolve"
    // does at 0.0.
    struct Step {
        const char *stage;
        std::optional<float> fraction;
        double expected;
    };
    // After java reaches 0.55, the download fraction -3 would pull the value down, so 0.55 is sent
    // again. An unknown stage at 0.5 gives 0.98, halfway between 0.97, where game ends, and the
    // cap of 0.99.
    const std::vector<std::vector<Step>> runs = {
        {{"resolve", std::nullopt, 0.0}},
        {{"game", 1.0f, 0.97}, {"launch", std::nullopt, 0.97}},
        {{"launch", 1.0f, 0.99}, {"launch", 1.0f, 0.99}},
        {{"game", 5.0f, 0.99}}, // fractions are not clamped, the value is
        {{"java", 0.5f, 0.55}, {"download", -3.0f, 0.55}},
        {{"unknown-stage", 0.5f, 0.98}},
    };
    for (const auto &run : runs) {
        // Both objects are new for each run, since a sink remembers its highest value and would
        // carry it into the next one.
        testkit::UiRecorder rec;
        api::ProgressSink sink;
        for (const auto &step : run)
            sink.report(step.stage, "t", step.fraction);
        auto events = rec.events("progress");
        ASSERT_EQ(events.size(), run.size());
        for (size_t i = 0; i < run.size(); ++i) {
            EXPECT_NEAR(events[i]["progress"].get<double>(), run[i].expected, 1e-6)
                << run[i].stage << " step " << i;
            // This strict bound works because the number arrives in its short decimal form. The
            // 32-bit value nearest 0.99, widened directly to double, is about 0.9900000095 and
            // would exceed it.
            EXPECT_LE(events[i]["progress"].get<double>(), 0.99);
        }
    }
}

TEST(ProgressSink, ConcurrentReportsReachThePageInRisingOrder) {
    testkit::UiRecorder rec;
    api::ProgressSink sink;
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&sink, w] {
            // i * 8 + w takes each value from 0 to 1607 once across the eight threads, so the
            // fractions are distinct and stay below 1.
            for (int i = 0; i <= 200; ++i)
                sink.report("download", "f", (i * 8 + w) / 1608.0f);
        });
    for (auto &t : workers)
        t.join();
    auto events = rec.events("progress");
    ASSERT_EQ(events.size(), 8u * 201u);
    // Raising the stored value and posting it must be one step. If they were separate, a thread
    // could be overtaken in between and post a lower number after a higher one.
    for (size_t i = 1; i < events.size(); ++i)
        ASSERT_LE(events[i - 1]["progress"].get<double>(), events[i]["progress"].get<double>())
            << i;
}

TEST(ProgressEvents, ModAndPortProgressCarryTheirMembers) {
    testkit::UiRecorder rec;
    // The id is passed on as the JSON it was given, object or string. A missing fraction becomes
    // an explicit null, and the raw script also fixes the order of the members.
    api::emit_mod_progress(Json{{"project", 42}}, "Скачивание", std::nullopt);
    api::emit_mod_progress(Json("sodium"), "Готово", 1.0f);
    api::emit_port_progress("Импорт", 0.25f);
    auto mods = rec.events("mod-progress");
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(
        rec.scripts()[0],
        R"(window.__zeltoEmit("mod-progress", {"text":"Скачивание","progress":null,"id":{"project":42}}))");
    EXPECT_EQ(mods[1], (Json{{"text", "Готово"}, {"progress", 1.0}, {"id", "sodium"}}));
    EXPECT_EQ(rec.events("port-progress"),
              std::vector<Json>{(Json{{"text", "Импорт"}, {"progress", 0.25}})});
}

TEST(UiMessages, EachThreadsMessagesKeepTheirOrder) {
    testkit::UiRecorder rec;
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                // Mixes in another kind of message, since order must hold across the shared queue:
                // 20 per thread, after i = 99, 199 and so on.
                if (i % 100 == 99)
                    api::post_ui_message(api::UiMessage::Show{});
                api::emit("log", Json{{"t", t}, {"i", i}});
            }
        });
    for (auto &th : threads)
        th.join();
    auto events = rec.events("log");
    ASSERT_EQ(events.size(), size_t(kThreads * kEach));
    // Holds the next number expected from each thread. Threads may interleave freely, but a lost,
    // repeated or swapped message within one thread breaks the count.
    std::vector<int> next(kThreads, 0);
    for (auto &e : events) {
        const int t = e["t"].get<int>();
        ASSERT_EQ(e["i"].get<int>(), next[t]) << "thread " << t;
        ++next[t];
    }
    // The count includes messages that are not events: 16000 log events plus 160 Show messages.
    EXPECT_EQ(rec.count(), size_t(kThreads * kEach + kThreads * kEach / 100));
}

TEST(UiMessages, PostedWithoutAProxyAreDropped) {
    // No recorder is alive here, as those of other tests end with their scope. The two messages
    // must not be stored and delivered once one appears.
    api::post_ui_message(api::UiMessage::Show{});
    api::emit("log", Json("lost"));
    testkit::UiRecorder rec;
    api::emit("log", Json("kept"));
    EXPECT_EQ(rec.events("log"), std::vector<Json>{Json("kept")});
}

} // namespace
