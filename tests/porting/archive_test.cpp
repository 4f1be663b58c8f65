// Pack archive import: the archive's content decides its kind.
#include "api/dispatch.h"
#include "porting/archive.h"
#include "porting_fixture.h"

namespace {

using namespace porttest;

using ArchiveImport = PortingTest;

// The tests below compare this text with EXPECT_EQ, so a changed word in the import's refusal
// message fails them.
constexpr const char *kNotAPack = "Это не файл сборки Modrinth (.mrpack) или CurseForge (.zip)";

// Each case writes a real archive, imports it and compares the stored record. The extension does
// not decide: modrinth-inside.zip must be stored as "mrpack" because it holds modrinth.index.json.
TEST_F(ArchiveImport, KindNameAndVersionComeFromTheContent) {
    const std::string cf = fixture_text("curseforge_manifest_islanded_1.16.5.json");
    const Json cf_doc = Json::parse(cf);
    struct Case {
        std::string file;
        std::vector<testkit::ZipMember> members;
        std::string format, name, version;
    };
    // The odd values pin the fallbacks. A numeric name 42 becomes the text "42", a missing
    // versionId gives "1.0", a numeric manifest version 3 also gives "1.0", and a missing manifest
    // name gives an empty string.
    const Case cases[] = {
        {"modrinth-inside.zip",
         {{"modrinth.index.json", R"({"name":"Zip Pack","versionId":"2.1"})"}},
         "mrpack",
         "Zip Pack",
         "2.1"},
        {"numbers.mrpack", {{"modrinth.index.json", R"({"name":42})"}}, "mrpack", "42", "1.0"},
        {"export.zip",
         {{"manifest.json", cf}},
         "curseforge",
         cf_doc["name"].get<std::string>(),
         cf_doc["version"].get<std::string>()},
        // An empty index is no index: the CurseForge manifest decides.
        {"both.zip",
         {{"modrinth.index.json", ""}, {"manifest.json", R"({"minecraft":{},"version":3})"}},
         "curseforge",
         "",
         "1.0"},
    };
    for (const auto &c : cases) {
        const fs::path file = env.root() / c.file;
        make_jar(file, c.members);
        auto id = porting::import_archive(file);
        ASSERT_TRUE(id) << c.file << ": " << id.error();
        // All cases share one store, so the records pile up and the newest import is expected at
        // the end of the list.
        const Json rec = stored("importedPacks").back();
        EXPECT_EQ(rec["id"], *id);
        EXPECT_EQ(rec["format"], c.format) << c.file;
        EXPECT_EQ(rec["name"], c.name) << c.file;
        EXPECT_EQ(rec["version"], c.version) << c.file;
    }
}

// Two kinds of failure are kept apart: content that is no pack gives the fixed text, while an
// index that is present but cut short gives the JSON parser's own error.
TEST_F(ArchiveImport, WhatIsNoPackIsRefusedAndNothingStored) {
    const fs::path text = env.root() / "notes.zip";
    testkit::write_all(text, "just text, not an archive");
    const fs::path no_mc = env.root() / "no-mc.zip";
    // Here "minecraft" is a string, which is not enough to pass as a CurseForge manifest; the test
    // above shows that even an empty object is.
    make_jar(no_mc, {{"manifest.json", R"({"name":"CF","version":"1","minecraft":"1.20.1"})"}});
    const fs::path broken = env.root() / "broken.mrpack";
    make_jar(broken, {{"modrinth.index.json", "{\"name\": "}});
    for (const auto &file : {text, no_mc}) {
        auto r = porting::import_archive(file);
        ASSERT_FALSE(r) << file;
        EXPECT_EQ(r.error(), kNotAPack);
    }
    auto r = porting::import_archive(broken);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
    // Checked once after all three imports, so a record left by any of them fails here.
    EXPECT_EQ(stored("importedPacks"), Json::array());
}

TEST_F(ArchiveImport, CommandAsksForAPackFile) {
    Dialogs ui;
    // No answer has been given to the dialog yet, so the command succeeds with null instead of an
    // error.
    EXPECT_EQ(*api::dispatch("port:archive", Json()), Json());
    ASSERT_EQ(ui.asked().size(), 1u);
    const api::FileDialogRequest asked = ui.asked()[0];
    EXPECT_FALSE(asked.save || asked.folder);
    EXPECT_EQ(asked.title, "Файл сборки");
    EXPECT_EQ(asked.filter_name, "Сборка Modrinth или CurseForge");
    EXPECT_EQ(asked.filter_extension, "mrpack");
    EXPECT_EQ(asked.more_extensions, std::vector<std::string>{"zip"});

    // The upper-case extension must be accepted too.
    const fs::path file = env.root() / "Pack.MRPACK";
    make_jar(file, {{"modrinth.index.json", R"({"name":"Up"})"}});
    ui.answer(file.string());
    auto id = api::dispatch("port:archive", Json());
    ASSERT_TRUE(id) << id.error();
    // Index 0 also shows that the unanswered dialog before stored nothing.
    EXPECT_EQ(stored("importedPacks")[0]["id"], *id);
}

} // namespace
