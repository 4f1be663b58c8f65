/*
 * Calls main::serve_ui_request directly, with no HTTP in between, and compares status, content
 * type and body for many spellings of a URI. Expected page bodies are read from disk at run time,
 * so editing a page file needs no change here. The screenshot tests first write their own files
 * below a TempEnv data folder, then ask for them through shot/ URIs. Refusals go through
 * expect_not_found, which makes a malformed path, a path that leaves its folder and a file that is
 * absent look the same to the page.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/asset_server.h"
#include "main/ui_assets.h"
#include "store/store.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

fs::path ui_source_dir() {
    return fs::path(ZELTO_SOURCE_DIR) / "ui";
}

// three.js and the font are generated into the build from npm; the page's own files come from ui/.
fs::path asset_source(const std::string &path) {
    fs::path generated = fs::path(ZELTO_BUILD_DIR) / "generated" / "ui" / path;
    // A generated copy wins over one in ui/. A name found in neither place comes back as a ui/
    // path, without an error here.
    return fs::exists(generated) ? generated : ui_source_dir() / path;
}

// The callers loop over many URIs, so `what` names the one that failed, and EXPECT lets the loop
// go on to the rest.
void expect_not_found(const main::UiResponse &r, const std::string &what) {
    EXPECT_EQ(r.status, 404) << what;
    EXPECT_EQ(r.content_type, "text/plain") << what;
    EXPECT_TRUE(r.body.empty()) << what;
}

const char *const kJs = "text/javascript; charset=utf-8";

TEST(AssetServer, ServesEachOfTheThirtyThreeFilesWithItsType) {
    std::vector<std::pair<std::string, std::string>> assets = {
        {"index.html", "text/html; charset=utf-8"},
        {"styles.css", "text/css; charset=utf-8"},
        {"app.js", kJs},
        {"extras.js", kJs},
        {"character.js", kJs},
        {"character_model.js", kJs},
        {"preview.html", "text/html; charset=utf-8"},
        {"preview.js", kJs},
        {"vendor/cosmetics-model.js", kJs},
        {"vendor/three.module.js", kJs},
        {"vendor/three.core.js", kJs},
        {"vendor/addons/EffectComposer.js", kJs},
        {"vendor/addons/RenderPass.js", kJs},
        {"vendor/addons/UnrealBloomPass.js", kJs},
        {"vendor/addons/OutputPass.js", kJs},
        {"vendor/addons/RoomEnvironment.js", kJs},
        {"vendor/addons/Pass.js", kJs},
        {"vendor/addons/ShaderPass.js", kJs},
        {"vendor/addons/MaskPass.js", kJs},
        {"vendor/addons/CopyShader.js", kJs},
        {"vendor/addons/LuminosityHighPassShader.js", kJs},
        {"vendor/addons/OutputShader.js", kJs},
        {"fonts/inter.css", "text/css; charset=utf-8"},
    };
    // Two subsets times five weights (400, 500, 600, 700, 800) add ten names such as
    // fonts/inter-latin-400-normal.woff2 to the 23 listed above, which makes the 33 of the test's
    // name.
    for (const char *subset : {"latin", "cyrillic"})
        for (int weight = 400; weight <= 800; weight += 100)
            assets.emplace_back("fonts/inter-" + std::string(subset) + "-" +
                                    std::to_string(weight) + "-normal.woff2",
                                "font/woff2");
    for (const auto &[path, type] : assets) {
        const std::string on_disk = testkit::read_all(asset_source(path));
        // An empty expected body would also match an empty reply and prove nothing, so the test
        // stops here.
        ASSERT_FALSE(on_disk.empty()) << path;
        for (const std::string &uri :
             {path, "/" + path, std::string(main::kLocalOrigin) + "/" + path}) {
            auto r = main::serve_ui_request(uri);
            EXPECT_EQ(r.status, 200) << uri;
            EXPECT_EQ(r.content_type, type) << uri;
            EXPECT_EQ(r.body, on_disk) << uri;
        }
    }
}

TEST(AssetServer, NormalisesTheStartPagePath) {
    const std::string index = testkit::read_all(ui_source_dir() / "index.html");
    // Leading slashes, the origin, the query and the fragment must all drop out before the lookup,
    // and an empty rest means the start page: "///?a=b" comes down to nothing and so gives
    // index.html.
    for (const std::string uri :
         {"/", "", "//index.html", "index.html?x=1", "/index.html#top", "///?a=b", "zelto://app",
          "zelto://app/", "zelto://app/index.html?x=1", "zelto://app//index.html",
          "zelto://app?q"}) {
        auto r = main::serve_ui_request(uri);
        EXPECT_EQ(r.status, 200) << uri;
        EXPECT_EQ(r.content_type, "text/html; charset=utf-8") << uri;
        EXPECT_EQ(r.body, index) << uri;
    }
    EXPECT_EQ(main::serve_ui_request("zelto://app/app.js?v=2").content_type, kJs);
}

TEST(AssetServer, AnythingElseIsAnEmptyNotFound) {
    // Asset names match exactly: case counts, escapes are not decoded and dot segments are not
    // resolved. vendor/addons/../../index.html would be the start page if they were.
    for (const std::string uri :
         {"Index.html", "vendor/THREE.core.js", "index%2Ehtml", "favicon.ico", "vendor/", "vendor",
          "ui/index.html", "./index.html", "vendor/addons/../../index.html", "index.html/",
          "scripts", "ipc", "shot", "shot/"}) {
        expect_not_found(main::serve_ui_request(uri), uri);
    }
}

class Screenshots : public ::testing::Test {
  protected:
    // Must stay above `instances`, whose initialiser reads it: members are initialised in the
    // order they are declared.
    testkit::TempEnv env;
    fs::path instances = env.data_dir() / "instances";

    void shot(const std::string &pack, const std::string &name, const std::string &bytes) {
        testkit::write_all(instances / pack / "screenshots" / name, bytes);
    }
};

TEST_F(Screenshots, ServesThePackFileAsPng) {
    // The fixture writes below `instances`, so the store has to resolve to the same folder, or
    // each request below would miss for an unrelated reason.
    ASSERT_EQ(store::game_dir(), instances);
    shot("my pack", "2024-01-01_10.00.00.png", "PNG-BYTES");
    shot("p", "100%.png", "percent");
    // The explicit length of 11 keeps the bytes behind the embedded NUL; built from the bare
    // literal, the string would end after 6.
    shot("p", "x.jpg", std::string("\xff\xd8jpeg\0data", 11));
    shot("p", "пейзаж.png", "cyr");
    struct Case {
        std::string uri, body;
    } cases[] = {
        {"shot/my%20pack/2024-01-01_10.00.00.png", "PNG-BYTES"},
        {"/shot/my pack/2024-01-01_10.00.00.png", "PNG-BYTES"},
        {"zelto://app/shot/my%20pack/2024-01-01_10.00.00.png?t=1", "PNG-BYTES"},
        {"shot/p/100%.png", "percent"},
        {"shot/p/100%25.png", "percent"},
        {"shot/p/x.jpg", std::string("\xff\xd8jpeg\0data", 11)},
        {"shot/%70/x%2Ejpg", std::string("\xff\xd8jpeg\0data", 11)},
        {"shot/p/%D0%BF%D0%B5%D0%B9%D0%B7%D0%B0%D0%B6.png", "cyr"},
    };
    // A percent sign without two hex digits behind it stands for itself, so 100%.png and
    // 100%25.png name the same file.
    for (auto &c : cases) {
        auto r = main::serve_ui_request(c.uri);
        EXPECT_EQ(r.status, 200) << c.uri;
        // The type is image/png for the .jpg names too: it does not follow the extension.
        EXPECT_EQ(r.content_type, "image/png") << c.uri;
        EXPECT_EQ(r.body, c.body) << c.uri;
    }
}

TEST_F(Screenshots, NamesThatLeaveTheFolderAreRefused) {
    shot("mypack", "a.png", "a");
    shot("mypack", "sub/a.png", "nested");
    // These files really exist, so a URI that reached one would get its bytes. For instance,
    // %2E%2E%2Foptions.txt decodes to ../options.txt, which seen from mypack/screenshots is the
    // file written next.
    testkit::write_all(instances / "secret.png", "outside");
    testkit::write_all(instances / "mypack" / "options.txt", "outside");
    testkit::write_all(env.data_dir() / "launcher.png", "outside");
    // A directory exists under this name, yet only a file may be served.
    fs::create_directories(instances / "mypack" / "screenshots" / "dir");
    for (const std::string uri : {"shot/mypack",
                                  "shot//a.png",
                                  "shot/mypack/",
                                  "shot/mypack/sub/a.png",
                                  "shot/mypack/%2E%2E",
                                  "shot/%2e%2e/a.png",
                                  "shot/mypack/a%5Cb.png",
                                  "shot/mypack/..",
                                  "shot/../secret.png",
                                  "shot/mypack/%2E%2E%2Foptions.txt",
                                  "shot/mypack/..%2F..%2Fsecret.png",
                                  "shot/%2E%2E%2F..%2F/launcher.png",
                                  "shot/./a.png",
                                  "shot/mypack/.",
                                  "shot/a:b/a.png",
                                  "shot/mypack/C:a.png",
                                  "shot/mypack/missing.png",
                                  "shot/mypack/dir",
                                  "shot/nopack/a.png",
                                  "shot/mypack/a.png%00.txt",
                                  "Shot/mypack/a.png"}) {
        expect_not_found(main::serve_ui_request(uri), uri);
    }
    // Shows that the 404s above come from the URIs and not from a fixture that serves nothing.
    EXPECT_EQ(main::serve_ui_request("shot/mypack/a.png").body, "a");
}

TEST_F(Screenshots, FollowTheGameFolderSetting) {
    const fs::path other = env.root() / "games";
    testkit::write_all(other / "mypack" / "screenshots" / "a.png", "moved");
    shot("mypack", "a.png", "default");
    EXPECT_EQ(main::serve_ui_request("shot/mypack/a.png").body, "default");
    // The same URI must follow the new setting at once, so the folder cannot be remembered from
    // the first request.
    store::set_settings(util::Json{{"gameDir", other.string()}});
    EXPECT_EQ(main::serve_ui_request("shot/mypack/a.png").body, "moved");
}

} // namespace
