// Override files are copied into the pack folder streamed: a big member of an override folder
// costs no more memory than a small one.
#include "install/install.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>

#include "api_base/progress.h"
#include "store/store.h"
#include "support/fresh_process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// In a process of its own: the peak is per process, and other tests may have raised it.
TEST(OverrideCopy, AHugeOverrideFileIsCopiedWithoutHoldingIt) {
    testkit::in_fresh_process([] {
        testkit::TempEnv env;
        const fs::path game = env.root() / "game";
        store::set_settings(util::Json{{"gameDir", game.string()}, {"javaPath", "/opt/own/java"}});
        const fs::path source = env.root() / "overrides" / "resourcepacks" / "big.zip";
        testkit::write_all(source, "head");
        const uint64_t size = uint64_t{96} << 20;
        fs::resize_file(source, size); // the rest reads as zeros and takes no disk space
        const sources::ContentManifest m{.version = "1",
                                         .files = {{.path = "resourcepacks/big.zip",
                                                    .sha1 = std::string(40, '0'),
                                                    .sourcePath = source,
                                                    .fromOverrides = true}}};
        const long before = peak_rss_kib();
        api::ProgressSink sink;
        auto java = install::install_pack("my-pack", m, sink);
        ASSERT_TRUE(java) << java.error();
        const fs::path copy = game / "my-pack" / "resourcepacks" / "big.zip";
        EXPECT_EQ(fs::file_size(copy), size);
        const long grown_mib = (peak_rss_kib() - before) >> 10;
        std::fprintf(stderr, "peak memory grew by %ld MiB\n", grown_mib);
        EXPECT_LT(grown_mib, 32);
        std::string head(4, '\0');
        std::ifstream(copy, std::ios::binary).read(head.data(), 4);
        EXPECT_EQ(head, "head");
    });
}

} // namespace
