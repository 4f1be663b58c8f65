// trace.cpp: the secrets of a traced line are masked, every other byte stays.
#include "main/trace.h"

#include <gtest/gtest.h>

namespace {

TEST(Trace, MasksTheKeyAndTokensAndKeepsTheRestByteForByte) {
    struct Case {
        std::string text, masked;
    } cases[] = {
        {R"({"id":3,"ch":"settings:set","args":[{"curseforgeApiKey":"$2a$10$abc"}]})",
         R"({"id":3,"ch":"settings:set","args":[{"curseforgeApiKey":"********"}]})"},
        {R"(window.__zeltoResolve(1, true, {"theme":"dark","curseforgeApiKey":"k\"e\\y","width":1280}))",
         R"(window.__zeltoResolve(1, true, {"theme":"dark","curseforgeApiKey":"********","width":1280}))"},
        {R"({"own":{},"global":{"curseforgeApiKey" : "key","jvmArgs":"-Xmx1G"}})",
         R"({"own":{},"global":{"curseforgeApiKey" : "********","jvmArgs":"-Xmx1G"}})"},
        {R"([{"refresh":"dpapi:AAAA","accessToken":"ey.J","access_token":"x","identityToken":"y"}])",
         R"([{"refresh":"********","accessToken":"********","access_token":"********","identityToken":"********"}])"},
        // A key spelled with escapes is still the key.
        {R"({"curseforge\u0041piKey":"key"})", R"({"curseforge\u0041piKey":"********"})"},
        // Not a secret: a value that names the key, an empty key, a number.
        {R"({"text":"curseforgeApiKey","curseforgeApiKey":"","token":5})",
         R"({"text":"curseforgeApiKey","curseforgeApiKey":"","token":5})"},
        {R"({"curseforgeApiKey":"unterminated)", R"({"curseforgeApiKey":"unterminated)"},
        {"window.__zeltoEmit(\"log\", \"line \\\"curseforgeApiKey\\\"\")",
         "window.__zeltoEmit(\"log\", \"line \\\"curseforgeApiKey\\\"\")"},
        {"не JSON \xff вовсе", "не JSON \xff вовсе"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(main::mask_secrets(c.text), c.masked) << c.text;
}

} // namespace
