// The running instance's side of a later start: the lock, the activation FIFO and the
// hand-off file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "platform/fs.h"
#include "platform/instance.h"
#include "store/store.h"
#include "support/recorder.h"
#include "support/temp_env.h"
#include "tray/activation.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ActivationTest : testing::Test {
    testkit::TempEnv env;
    fs::path dir = store::data_dir();
    void SetUp() override { ASSERT_TRUE(platform::create_private_dir(dir)); }
};

TEST_F(ActivationTest, OnlyOneHolderOfTheInstanceLockAtATime) {
    auto first = platform::InstanceLock::acquire(dir);
    EXPECT_EQ(first.role(), platform::InstanceRole::First);
    EXPECT_EQ(platform::InstanceLock::acquire(dir).role(), platform::InstanceRole::AlreadyRunning);
    first = platform::InstanceLock::acquire(dir / "missing"); // releases the held lock
    EXPECT_EQ(first.role(), platform::InstanceRole::Unprotected);
    EXPECT_EQ(platform::InstanceLock::acquire(dir).role(), platform::InstanceRole::First);
}

struct TakeCase {
    const char *name;
    std::optional<std::string> file; // hand-off file content; nothing: no file
    std::optional<std::string> pack; // "open-pack" emitted with this, or none
};

TEST_F(ActivationTest, TakeShowsReadsDeletesAndEmitsOnlyATextThatIsNotEmpty) {
    const TakeCase cases[] = {
        {"pack", "my-abc", "my-abc"},
        {"kept exactly", " my pack\n", " my pack\n"},
        {"empty", "", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const TakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::UiRecorder rec;
        if (c.file)
            testkit::write_all(tray::activation_file_path(), *c.file);
        tray::take_activation();
        const auto msgs = rec.messages();
        ASSERT_FALSE(msgs.empty());
        EXPECT_TRUE(std::holds_alternative<api::UiMessage::Show>(msgs[0])) << "shown first";
        EXPECT_FALSE(fs::exists(tray::activation_file_path()));
        const auto packs = rec.events("open-pack");
        if (c.pack) {
            ASSERT_EQ(packs.size(), 1u);
            EXPECT_EQ(packs[0], util::Json(*c.pack));
        } else {
            EXPECT_TRUE(packs.empty());
        }
    }
}

TEST_F(ActivationTest, SignalsWakeTheListenerAndMergeWhilePending) {
    auto event = platform::ActivationEvent::create(dir);
    ASSERT_TRUE(event) << event.error();
    struct stat st {};
    ASSERT_EQ(lstat((dir / platform::kActivationFifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(platform::signal_activation(dir));
    ASSERT_TRUE(event->wait());

    // The three became one wake-up: the next wait blocks until a new signal.
    std::atomic<int> woke{0};
    std::thread waiter([&] {
        if (event->wait())
            ++woke;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(woke.load(), 0);
    ASSERT_TRUE(platform::signal_activation(dir));
    waiter.join();
    EXPECT_EQ(woke.load(), 1);
}

TEST_F(ActivationTest, SignalWithoutARunningListenerFailsAtOnce) {
    EXPECT_FALSE(platform::signal_activation(dir)) << "no FIFO";
    { auto event = platform::ActivationEvent::create(dir); }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::signal_activation(dir)) << "FIFO without a reader";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(ActivationTest, OnlyOurOwnFifoIsEverOpened) {
    // Someone else's FIFO behind a symlink in its place: the later start does not follow it.
    const fs::path other = env.tmp() / "other.fifo";
    ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
    fs::create_symlink(other, dir / platform::kActivationFifo);
    EXPECT_FALSE(platform::signal_activation(dir));

    // The first instance replaces whatever stands there with a FIFO of its own.
    auto event = platform::ActivationEvent::create(dir);
    ASSERT_TRUE(event) << event.error();
    struct stat st {};
    ASSERT_EQ(lstat((dir / platform::kActivationFifo).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(platform::signal_activation(dir));
    EXPECT_TRUE(event->wait());

    // A FIFO others may write to is refused as well.
    fs::remove(dir / platform::kActivationFifo);
    ASSERT_EQ(mkfifo((dir / platform::kActivationFifo).c_str(), 0600), 0);
    ASSERT_EQ(chmod((dir / platform::kActivationFifo).c_str(), 0622), 0);
    EXPECT_FALSE(platform::signal_activation(dir));
}

TEST_F(ActivationTest, ListenerThreadShowsAndOpensTheHandedOverPack) {
    testkit::UiRecorder rec;
    auto event = platform::ActivationEvent::create(dir);
    ASSERT_TRUE(event);
    // The listener runs forever; the event outlives the test's end with the process.
    auto *held = new platform::ActivationEvent(std::move(*event));
    std::thread([held] { tray::wait_for_activation(*held); }).detach();

    testkit::write_all(tray::activation_file_path(), "pack-1");
    ASSERT_TRUE(platform::signal_activation(dir));
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (rec.events("open-pack").empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(rec.events("open-pack"), std::vector<util::Json>{util::Json("pack-1")});
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Show>(rec.messages().at(0)));
    EXPECT_FALSE(fs::exists(tray::activation_file_path()));
}

} // namespace
