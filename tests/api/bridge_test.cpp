/*
 * Feeds JSON text to the bridge and compares the scripts and window messages that come back with
 * exact expected values. The first tests call the parser and the two script builders directly. The
 * later ones go through api::handle_ipc_message, whose answers come from worker threads into a
 * testkit::UiRecorder, so they look answers up by request id or wait for a message count instead
 * of relying on arrival order. A test that expects silence sleeps for a short fixed time before it
 * looks. The last test compares the page script with the dispatcher's command names.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <iostream>

#include "api/bridge.h"
#include "api/dispatch.h"
#include "store/store.h"
#include "support/recorder.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
using util::Json;

// Waits until the recorder holds `n` messages (answers arrive from worker threads).
bool wait_for_count(const testkit::UiRecorder &rec, size_t n,
                    std::chrono::milliseconds limit = 5s) {
    // The deadline is fixed once, on the steady clock, so a change of the system time cannot
    // shorten or stretch the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The count is tested before the clock, so a count already reached returns true without
    // sleeping. More than `n` messages also satisfy it; a test that needs an exact number checks
    // that itself.
    while (rec.count() < n) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The answer script for request `id`, or "" when none arrived in time.
std::string answer_for(const testkit::UiRecorder &rec, uint64_t id) {
    // The comma after the id belongs to the prefix: looking for id 1 must not match the answer to
    // id 10, which begins with "window.__zeltoResolve(10, ".
    const std::string head = "window.__zeltoResolve(" + std::to_string(id) + ", ";
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        // The recorded scripts are fetched again on each round, because answers may arrive between
        // rounds. rfind with position 0 can match only at the start of the script, so the same
        // text inside an answer's data is not taken for its head.
        for (auto &s : rec.scripts())
            if (s.rfind(head, 0) == 0)
                return s;
        std::this_thread::sleep_for(1ms);
    }
    // An empty string matches none of the expected scripts, so a lost answer fails in the caller's
    // comparison, where the request is known.
    return "";
}

// A wrong field is replaced by its default and does not spoil the others: a bad id becomes 0, a
// bad channel an empty string, bad args an empty list. With {"id":4,"ch":5,"args":{"x":1}} the id
// stays 4 while the other two fall back.
TEST(IpcRequest, ParsesLenientlyByTheFieldRules) {
    // The id has to be a JSON integer within 64 unsigned bits. 18446744073709551615 is 2^64-1 and
    // is kept; one more no longer fits, and nlohmann reads it as a floating-point number, so it
    // gives 0. 2.0 gives 0 for the same reason, although its value is whole.
    struct Case {
        const char *json;
        uint64_t id;
        std::string ch;
        size_t args;
    } cases[] = {
        {R"({"id":1,"ch":"settings:get","args":[]})", 1, "settings:get", 0},
        {R"({"id":18446744073709551615,"ch":"a","args":[1,2]})", UINT64_MAX, "a", 2},
        {R"({"id":18446744073709551616,"ch":"a"})", 0, "a", 0}, // does not fit in 64 bits
        {R"({"id":-3,"ch":"a"})", 0, "a", 0},
        {R"({"id":2.5,"ch":"a"})", 0, "a", 0},
        {R"({"id":2.0,"ch":"a"})", 0, "a", 0},
        {R"({"id":"7","ch":"a"})", 0, "a", 0},
        {R"({"id":true,"ch":"a"})", 0, "a", 0},
        {R"({"id":4,"ch":5,"args":{"x":1}})", 4, "", 0},
        {R"({"id":4,"ch":null,"args":"x"})", 4, "", 0},
        {R"({"id":4,"ch":["a"],"args":[null]})", 4, "", 1},
        {R"([1,2])", 0, "", 0},
        {R"("settings:get")", 0, "", 0},
        {R"(null)", 0, "", 0},
    };
    for (auto &c : cases) {
        Json msg = Json::parse(c.json);
        api::IpcRequest req = api::parse_ipc_request(msg);
        EXPECT_EQ(req.id, c.id) << c.json;
        EXPECT_EQ(req.ch, c.ch) << c.json;
        // The count tells an ignored args from an accepted one: the object {"x":1} has one member
        // but must give 0, while [null] is a list with one element and gives 1.
        EXPECT_EQ(req.args.size(), c.args) << c.json;
    }
}

// A result that holds a value is written with true, one made by util::err with false and its
// message as the data. The text is compared whole, so spacing, escapes, number format and member
// order are all fixed here.
TEST(AnswerScript, IsExactCompactJsonThatJavaScriptReadsBack) {
    // NaN and infinity have no JSON form and come out as null, while 6.0 keeps its fraction.
    // Members keep the order in which they were added ("b" before "a"). The bytes 0x01 and 0x1f
    // are escaped but 0x7f is not; its row joins a raw and an ordinary literal, because a raw one
    // would hold the four characters \x7f and not the byte.
    struct Case {
        api::CommandResult result;
        std::string script;
    } cases[] = {
        {Json(nullptr), "window.__zeltoResolve(1, true, null)"},
        {Json("a \"q\" \\ b\nc\r\td"), R"(window.__zeltoResolve(1, true, "a \"q\" \\ b\nc\r\td"))"},
        {Json(std::string("\x01\x1f\x7f", 3)), R"(window.__zeltoResolve(1, true, "\u0001\u001f)"
                                               "\x7f\")"},
        {Json("Привет, мир ✓"), "window.__zeltoResolve(1, true, \"Привет, мир ✓\")"},
        {Json(6.0), "window.__zeltoResolve(1, true, 6.0)"},
        {Json(0.29), "window.__zeltoResolve(1, true, 0.29)"},
        {Json(std::nan("")), "window.__zeltoResolve(1, true, null)"},
        {Json(std::numeric_limits<double>::infinity()), "window.__zeltoResolve(1, true, null)"},
        {Json{{"b", 1}, {"a", Json::array({true, "x"})}},
         R"(window.__zeltoResolve(1, true, {"b":1,"a":[true,"x"]}))"},
        {Json("bad \xff byte"), "window.__zeltoResolve(1, true, \"bad \xEF\xBF\xBD byte\")"},
        {util::err("Неизвестный вызов: \"x\"\n"),
         R"(window.__zeltoResolve(1, false, "Неизвестный вызов: \"x\"\n"))"},
    };
    for (auto &c : cases)
        EXPECT_EQ(api::answer_script(1, c.result), c.script);
    // The largest id has to be printed from the integer. Through a double it would be rounded to
    // 18446744073709551616 and no longer match the request.
    EXPECT_EQ(api::answer_script(UINT64_MAX, Json(1)),
              "window.__zeltoResolve(18446744073709551615, true, 1)");
}

TEST(EventScript, ChannelAndDataAreCompactJson) {
    // The channel is written as a JSON string and the data follows as the second argument, with
    // the members in the order given and 6.0 not shortened to 6.
    EXPECT_EQ(
        api::event_script("progress",
                          Json{{"stage", "download"}, {"text", "a\"b"}, {"progress", 6.0}}),
        R"(window.__zeltoEmit("progress", {"stage":"download","text":"a\"b","progress":6.0}))");
    // The input is an ordinary literal, so it holds a real tab, one backslash and the byte 0x02.
    // The expected text is a raw literal that shows their escaped spelling.
    EXPECT_EQ(api::event_script("log", Json("line\twith \\ and \x02")),
              R"(window.__zeltoEmit("log", "line\twith \\ and \u0002"))");
    EXPECT_EQ(api::event_script("open-pack", Json("my-pack")),
              R"(window.__zeltoEmit("open-pack", "my-pack"))");
}

TEST(HandleIpcMessage, CommandRequestIsAnsweredWithItsId) {
    // Declared before the recorder and therefore destroyed after it: the temporary environment
    // outlasts the recording of this test.
    testkit::TempEnv env;
    testkit::UiRecorder rec;
    api::handle_ipc_message(R"({"id":1,"ch":"settings:get","args":[]})");
    const std::string answer = answer_for(rec, 1);
    // Only the start is compared, as the settings object has many members; one of them is then
    // looked for by its text.
    ASSERT_EQ(answer.rfind("window.__zeltoResolve(1, true, {", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"("memoryMb":6144)"), std::string::npos) << answer;

    // A failed lookup is still an answer: false, with the channel name repeated exactly as it was
    // sent.
    api::handle_ipc_message(R"({"id":2,"ch":"packs:List","args":[]})");
    EXPECT_EQ(answer_for(rec, 2),
              R"(window.__zeltoResolve(2, false, "Неизвестный вызов: packs:List"))");
}

TEST(HandleIpcMessage, OnlyTheFirstArgumentReachesTheCommand) {
    testkit::UiRecorder rec;
    // The command returns what it was given, so the answer shows exactly which value reached it.
    api::testing::register_command("test:echo",
                                   [](const Json &arg) -> api::CommandResult { return arg; });
    api::handle_ipc_message(R"({"id":1,"ch":"test:echo","args":[{"k":"v"},2,3]})");
    // An empty list, args that are no list and missing args all leave the command with null. The
    // object in request 3 must not be passed on as if it were the argument itself.
    api::handle_ipc_message(R"({"id":2,"ch":"test:echo","args":[]})");
    api::handle_ipc_message(R"({"id":3,"ch":"test:echo","args":{"k":"v"}})");
    api::handle_ipc_message(R"({"id":4,"ch":"test:echo"})");
    // The four answers may arrive in any order, so they are fetched by id and not by position.
    EXPECT_EQ(answer_for(rec, 1), R"(window.__zeltoResolve(1, true, {"k":"v"}))");
    EXPECT_EQ(answer_for(rec, 2), "window.__zeltoResolve(2, true, null)");
    EXPECT_EQ(answer_for(rec, 3), "window.__zeltoResolve(3, true, null)");
    EXPECT_EQ(answer_for(rec, 4), "window.__zeltoResolve(4, true, null)");
}

// Window commands need neither id nor args, and extra ones change nothing: win:close with id 7
// gives its window message and no script.
TEST(HandleIpcMessage, WindowCommandsBecomeUiMessagesWithoutAnswer) {
    testkit::UiRecorder rec;
    api::handle_ipc_message(R"({"ch":"win:drag"})");
    api::handle_ipc_message(R"({"ch":"win:maximize"})");
    api::handle_ipc_message(R"({"ch":"win:minimize","args":[1]})");
    api::handle_ipc_message(R"({"id":7,"ch":"win:close","args":[]})");
    api::handle_ipc_message(R"({"id":8,"ch":"win:Close"})"); // not a window command
    // Five messages are four window commands and the one answer to request 8. The sleep after it
    // gives a wrong sixth message, such as an answer to id 7, time to arrive; otherwise the size
    // check could pass too early.
    ASSERT_TRUE(wait_for_count(rec, 5));
    std::this_thread::sleep_for(100ms);

    // The fixed positions hold because the only request that goes through a worker is sent last,
    // after the four window messages have been posted.
    auto msgs = rec.messages();
    ASSERT_EQ(msgs.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::DragWindow>(msgs[0]));
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::ToggleMaximize>(msgs[1]));
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Minimize>(msgs[2]));
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Close>(msgs[3]));
    // This has to be an ASSERT: std::get in the next check throws if the message holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<api::UiMessage::EvalScript>(msgs[4]));
    EXPECT_EQ(std::get<api::UiMessage::EvalScript>(msgs[4]).script,
              R"(window.__zeltoResolve(8, false, "Неизвестный вызов: win:Close"))");
}

// The preview's rectangle is the one window command with an argument: only four finite numbers,
// at least 1 wide and high, make the message, clamped to what the toolkit can place; without a
// visible part all of it is seen.
TEST(HandleIpcMessage, PreviewCommandCarriesItsRectangleOrNothing) {
    using Rect = api::UiMessage::ShowPreview;
    // Each expected Rect lists x, y, width and height of the stage, then the same four for its
    // visible part; nullopt means that no message may come. The visible part is the overlap of
    // both rectangles. For a stage at (10, -20) of 340 x 400 and a visible area at (0, 8) of 900 x
    // 300, x runs from 10 to 350 and y from 8 to 308, giving 10, 8, 340, 300. Without an overlap
    // the part stays at the stage's corner with size 0 x 0.
    const std::pair<const char *, std::optional<Rect>> cases[] = {
        {R"([{"x":10.5,"y":20,"width":340,"height":300.25}])",
         Rect{10.5, 20, 340, 300.25, 10.5, 20, 340, 300.25}},
        // A DOMRect's JSON has more members; a second argument is ignored.
        {R"([{"x":1,"y":2,"width":3,"height":4,"top":2,"left":1},{"x":9}])",
         Rect{1, 2, 3, 4, 1, 2, 3, 4}},
        // A scrolled stage starts above the viewport; the window bounds it further.
        {R"([{"x":-5,"y":40000,"width":50000,"height":1}])",
         Rect{-5, 32767, 32767, 1, -5, 32767, 32767, 1}},
        // The part seen is kept inside the stage; an empty one stands.
        {R"([{"x":10,"y":-20,"width":340,"height":400,"visible":{"x":0,"y":8,"width":900,"height":300}}])",
         Rect{10, -20, 340, 400, 10, 8, 340, 300}},
        {R"([{"x":10,"y":20,"width":340,"height":400,"visible":{"x":0,"y":0,"width":0,"height":0}}])",
         Rect{10, 20, 340, 400, 10, 20, 0, 0}},
        {R"([{"x":10,"y":20,"width":340,"height":400,"visible":{"x":0,"y":0,"width":9,"height":9}}])",
         Rect{10, 20, 340, 400, 10, 20, 0, 0}},
        {R"([{"x":10,"y":20,"width":340,"height":400,"visible":{"x":0,"y":0,"width":"9","height":9}}])",
         std::nullopt},
        {R"([{"x":10,"y":20,"width":340,"height":400,"visible":null}])", std::nullopt},
        {R"([{"x":0,"y":0,"width":0.5,"height":10}])", std::nullopt},
        {R"([{"x":0,"y":0,"width":10,"height":-3}])", std::nullopt},
        {R"([{"x":"1","y":0,"width":10,"height":10}])", std::nullopt},
        {R"([{"x":true,"y":0,"width":10,"height":10}])", std::nullopt},
        {R"([{"y":0,"width":10,"height":10}])", std::nullopt},
        {R"([{"x":null,"y":0,"width":10,"height":10}])", std::nullopt},
        {R"([[1,2,3,4]])", std::nullopt},
        {R"([null])", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"x":1,"y":2,"width":3,"height":4})", std::nullopt},
        {R"("1,2,3,4")", std::nullopt},
    };
    for (const auto &[args, want] : cases) {
        // The rows share one test body, so the trace adds the failing row's args to the output.
        // The recorder is new for each row, which keeps messages of earlier rows out of the count.
        SCOPED_TRACE(args);
        testkit::UiRecorder rec;
        // The args text is inserted unquoted, as raw JSON. That lets the last rows send an object
        // or a string where a list belongs.
        api::handle_ipc_message(std::string(R"({"id":5,"ch":"win:preview","args":)") + args + "}");
        std::this_thread::sleep_for(20ms); // a request's answer would come from its worker
        const auto msgs = rec.messages();
        if (!want) {
            // Nothing at all may be recorded: a rejected rectangle produces no preview message,
            // and no error answer either, although the request carries id 5.
            EXPECT_EQ(msgs.size(), 0u);
            continue;
        }
        ASSERT_EQ(msgs.size(), 1u);
        // get_if gives a null pointer for another alternative, and the ASSERT after it stops the
        // test before the pointer is used.
        const auto *got = std::get_if<Rect>(&msgs[0]);
        ASSERT_TRUE(got);
        // Comparing vectors checks the eight numbers at once and prints them all on failure. Exact
        // equality is fine here, because values like 10.5 and 300.25 have an exact binary form.
        EXPECT_EQ(
            std::vector<double>({got->x, got->y, got->width, got->height, got->visible_x,
                                 got->visible_y, got->visible_width, got->visible_height}),
            std::vector<double>({want->x, want->y, want->width, want->height, want->visible_x,
                                 want->visible_y, want->visible_width, want->visible_height}));
    }

    // No argument at all; the hide command takes none and ignores what it gets.
    testkit::UiRecorder rec;
    api::handle_ipc_message(R"({"ch":"win:preview"})");
    api::handle_ipc_message(R"({"id":6,"ch":"win:preview-hide","args":[1]})");
    std::this_thread::sleep_for(100ms);
    const auto msgs = rec.messages();
    // The single message comes from the hide command. The preview without args added nothing, and
    // id 6 got no answer.
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::HidePreview>(msgs[0]));
}

TEST(HandleIpcMessage, TextThatIsNotJsonIsDropped) {
    testkit::UiRecorder rec;
    // None of these texts parses, so there is no request to answer. The fourth shows an id, but
    // its object is never closed and the id is not used.
    for (const char *text : {"", "{", "not json", "{\"id\":1,\"ch\":\"settings:get\"", "\xff\xfe"})
        api::handle_ipc_message(text);
    // Silence cannot be waited for, so the workers get a fixed time in which a wrong answer would
    // appear.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec.count(), 0u);
}

// These texts do parse, which is the difference from dropped text. Having no usable fields, they
// become id 0 with an empty channel and are answered like any unknown call.
TEST(HandleIpcMessage, JsonThatIsNoRequestIsAnsweredAsUnknownCall) {
    testkit::UiRecorder rec;
    for (const char *text : {"[1]", "5", "\"settings:get\"", "{}", "{\"ch\":\"\"}"})
        api::handle_ipc_message(text);
    ASSERT_TRUE(wait_for_count(rec, 5));
    // The five answers are identical, so their order does not matter. The message ends right after
    // the colon and space, because the channel name is empty.
    for (auto &s : rec.scripts())
        EXPECT_EQ(s, R"(window.__zeltoResolve(0, false, "Неизвестный вызов: "))");
}

TEST(HandleIpcMessage, InvalidUtf8IsAnsweredWithReplacementCharacters) {
    testkit::UiRecorder rec;
    api::handle_ipc_message("{\"id\":3,\"ch\":\"a\xff\"}");
    // 0xc3 opens a two-byte sequence, but the closing quote follows it. Only the 0xc3 may be
    // replaced; if the quote were swallowed with it, the string would not end and the message
    // would not parse.
    api::handle_ipc_message("{\"id\":4,\"ch\":\"b\xc3\"}");
    EXPECT_EQ(answer_for(rec, 3),
              "window.__zeltoResolve(3, false, \"Неизвестный вызов: a\xEF\xBF\xBD\")");
    EXPECT_EQ(answer_for(rec, 4),
              "window.__zeltoResolve(4, false, \"Неизвестный вызов: b\xEF\xBF\xBD\")");

    // JSON.stringify writes a lone surrogate as an escape; a proper pair is kept.
    api::handle_ipc_message(R"({"id":5,"ch":"x\ud800y"})");
    api::handle_ipc_message("{\"id\":6,\"ch\":\"\\ud83d\\ude00\xff\\\\ud800\"}");
    EXPECT_EQ(answer_for(rec, 5),
              "window.__zeltoResolve(5, false, \"Неизвестный вызов: x\xEF\xBF\xBDy\")");
    EXPECT_EQ(answer_for(rec, 6), "window.__zeltoResolve(6, false, \"Неизвестный вызов: "
                                  "\xF0\x9F\x98\x80\xEF\xBF\xBD\\\\ud800\")");
}

// An exception that left a worker thread would end the process, so each kind has to become an
// answer: one derived from std::exception, a thrown int and one raised by the JSON library.
TEST(HandleIpcMessage, ThrowingCommandIsAnsweredAndTheProcessGoesOn) {
    testkit::UiRecorder rec;
    api::testing::register_command("test:throw", [](const Json &) -> api::CommandResult {
        throw std::runtime_error("сломалось \"здесь\"");
    });
    // An int carries no message text, so the answer uses a fixed phrase in its place.
    api::testing::register_command("test:throwInt",
                                   [](const Json &) -> api::CommandResult { throw 42; });
    api::testing::register_command("test:badJson", [](const Json &arg) -> api::CommandResult {
        return Json(arg.at("missing")); // nlohmann throws out_of_range on a null argument
    });
    api::handle_ipc_message(R"({"id":1,"ch":"test:throw","args":[]})");
    api::handle_ipc_message(R"({"id":2,"ch":"test:throwInt","args":[]})");
    api::handle_ipc_message(R"({"id":3,"ch":"test:badJson","args":[]})");
    EXPECT_EQ(answer_for(rec, 1),
              R"(window.__zeltoResolve(1, false, "Внутренняя ошибка: сломалось \"здесь\""))");
    EXPECT_EQ(answer_for(rec, 2),
              R"(window.__zeltoResolve(2, false, "Внутренняя ошибка: непредвиденный сбой"))");
    // Only the beginning is compared, because the rest is the JSON library's own wording.
    EXPECT_EQ(
        answer_for(rec, 3).rfind(R"(window.__zeltoResolve(3, false, "Внутренняя ошибка: )", 0), 0u);

    // A further request shows that requests are still served after the three exceptions.
    api::handle_ipc_message(R"({"id":4,"ch":"nope","args":[]})");
    EXPECT_EQ(answer_for(rec, 4), R"(window.__zeltoResolve(4, false, "Неизвестный вызов: nope"))");
}

TEST(HandleIpcMessage, OversizedAndTooDeepMessagesAreRefusedWithAnAnswer) {
    testkit::UiRecorder rec;
    api::testing::register_command("test:echo",
                                   [](const Json &arg) -> api::CommandResult { return arg; });

    std::string huge = R"({"id":1,"ch":"test:echo","args":[")";
    // The filler alone has the size of the limit, so the whole message is over it by the length of
    // its envelope. The refusal must still carry id 1, or the page would wait for its answer.
    huge.append(api::kMaxIpcMessageBytes, 'x');
    huge += "\"]}";
    api::handle_ipc_message(huge);
    EXPECT_EQ(
        answer_for(rec, 1),
        R"(window.__zeltoResolve(1, false, "Запрос слишком большой, лаунчер не может его принять"))");

    // Builds `depth` arrays inside one another as the single argument; with depth 2 the args are
    // [[[]]].
    auto nested = [](int depth) {
        return R"({"id":2,"ch":"test:echo","args":[)" + std::string(depth, '[') +
               std::string(depth, ']') + "]}";
    };
    // 200000 levels make 400000 bytes of brackets. The expected answer names complexity and not
    // size, so it is the depth that refuses this message. nlohmann writes nested values by
    // recursion, so echoing it would need a call for every level.
    api::handle_ipc_message(nested(200000));
    EXPECT_EQ(
        answer_for(rec, 2),
        R"(window.__zeltoResolve(2, false, "Запрос слишком сложный, лаунчер не может его принять"))");

    rec.clear();
    // Nesting within the limit (the request object and args make two levels) still works.
    api::handle_ipc_message(R"({"id":3,"ch":"test:echo","args":[)" + std::string(200, '[') +
                            std::string(200, ']') + "]}");
    const std::string ok = answer_for(rec, 3);
    // The echoed value proves that 202 levels pass. Only the first 60 characters are printed on
    // failure, to keep the output readable.
    EXPECT_EQ(ok.rfind("window.__zeltoResolve(3, true, [[[", 0), 0u) << ok.substr(0, 60);

    // A huge window command is still carried out.
    std::string huge_close =
        R"({"ch":"win:close","pad":")" + std::string(api::kMaxIpcMessageBytes, 'y') + "\"}";
    // Needed for the wait below: with the earlier answer still recorded, the count would already
    // be 1 and messages()[0] would be that answer.
    rec.clear();
    api::handle_ipc_message(huge_close);
    ASSERT_TRUE(wait_for_count(rec, 1));
    EXPECT_TRUE(std::holds_alternative<api::UiMessage::Close>(rec.messages()[0]));
}

// Builds an object with `n` different keys; 2 gives {"key000000":0,"key000001":0} and 0 gives {}.
// The padding makes every member 13 characters long up to a million keys, so 100000 members with
// commas and braces take 1400001 bytes.
std::string object_of_keys(size_t n) {
    std::string text = "{";
    for (size_t i = 0; i < n; ++i)
        text += fmt::format("{}\"key{:06}\":0", i ? "," : "", i);
    return text + "}";
}

// An object of many members used to be parsed in quadratic time on the UI thread. The page's
// next request is answered at once, and the object is refused past the member limit.
TEST(HandleIpcMessage, AHugeObjectNeitherStallsTheUiThreadNorOtherRequests) {
    testkit::TempEnv env;
    testkit::UiRecorder rec;
    api::testing::register_command("test:echo",
                                   [](const Json &arg) -> api::CommandResult { return arg; });
    const std::string keys = object_of_keys(100000);
    const std::string big = R"({"id":1,"ch":"settings:set","args":[)" + keys + "]}";
    ASSERT_GT(big.size(), 1300000u);

    // Both times are measured from this point. `returned` covers the handler call alone,
    // `answered` also the second request, sent while the big one may still be in work.
    const auto start = std::chrono::steady_clock::now();
    api::handle_ipc_message(big);
    const auto returned = std::chrono::steady_clock::now() - start;
    api::handle_ipc_message(R"({"id":2,"ch":"settings:get","args":[]})");
    const std::string settings = answer_for(rec, 2);
    const auto answered = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(settings.rfind("window.__zeltoResolve(2, true, {", 0), 0u);
    // The handler has to return long before a message of this size is processed, which it can do
    // only by leaving the work to another thread. The second limit shows that the following
    // request does not queue behind the big one.
    EXPECT_LT(returned, 20ms);
    EXPECT_LT(answered, 100ms);
    std::cout << "[ parse ] 100000 keys, " << big.size() << " bytes: handler returned in "
              << std::chrono::duration<double, std::milli>(returned).count()
              << " ms, settings:get answered after "
              << std::chrono::duration<double, std::milli>(answered).count() << " ms\n";

    EXPECT_EQ(
        answer_for(rec, 1),
        R"(window.__zeltoResolve(1, false, "Запрос слишком сложный, лаунчер не может его принять"))");
    const auto refused = std::chrono::steady_clock::now() - start;
    std::cout << "[ parse ] refused after "
              << std::chrono::duration<double, std::milli>(refused).count() << " ms\n";
    // The refused object must not have reached settings:set, so its first key is absent from the
    // stored settings.
    EXPECT_FALSE(store::settings().contains("key000000"));

    // At the limit, nested anywhere, the object still reaches its command.
    const std::string at_limit = object_of_keys(api::kMaxIpcObjectKeys);
    // The limit is inclusive: exactly kMaxIpcObjectKeys members pass and one more is refused. The
    // object sits inside a list inside another object, so a check of the outermost level alone
    // would not be enough.
    api::handle_ipc_message(R"({"id":3,"ch":"test:echo","args":[{"a":[)" + at_limit + "]}]}");
    const std::string echoed = answer_for(rec, 3);
    EXPECT_EQ(echoed.rfind(R"(window.__zeltoResolve(3, true, {"a":[{"key000000":0,)", 0), 0u)
        << echoed.substr(0, 80);
    api::handle_ipc_message(R"({"id":4,"ch":"test:echo","args":[{"a":[)" +
                            object_of_keys(api::kMaxIpcObjectKeys + 1) + "]}]}");
    EXPECT_EQ(answer_for(rec, 4).rfind("window.__zeltoResolve(4, false, ", 0), 0u);
}

TEST(HandleIpcMessage, ManyConcurrentRequestsAreEachAnsweredOnce) {
    testkit::UiRecorder rec;
    api::testing::register_command("test:echo",
                                   [](const Json &arg) -> api::CommandResult { return arg; });
    constexpr int kRequests = 500;
    // Each request sends its own number as the argument, so an answer that mixes the id of one
    // request with the data of another can be recognised.
    for (int i = 1; i <= kRequests; ++i)
        api::handle_ipc_message(R"({"id":)" + std::to_string(i) + R"(,"ch":"test:echo","args":[)" +
                                std::to_string(i) + "]}");
    // A longer limit than the default, as 500 requests have to get through the workers.
    ASSERT_TRUE(wait_for_count(rec, kRequests, 20s));
    // One slot more than requests, since the ids start at 1 and slot 0 stays unused.
    std::vector<int> seen(kRequests + 1, 0);
    for (auto &s : rec.scripts()) {
        int id = 0, value = 0;
        // A result of 2 means that both numbers were read; an answer with false stops matching
        // before the second one.
        ASSERT_EQ(std::sscanf(s.c_str(), "window.__zeltoResolve(%d, true, %d)", &id, &value), 2)
            << s;
        ASSERT_EQ(id, value);
        // The range has to be asserted before the id is used as an index, or a wrong one would
        // write outside the vector.
        ASSERT_TRUE(id >= 1 && id <= kRequests);
        ++seen[id];
    }
    // The count alone would not notice one answer given twice and another lost: that also makes
    // 500, but leaves a 2 and a 0 here.
    for (int i = 1; i <= kRequests; ++i)
        EXPECT_EQ(seen[i], 1) << i;
}

TEST(BridgeScript, DefinesEveryMemberAndTheHostHooks) {
    const std::string &s = api::bridge_script();
    // Spot checks of the page side: the mechanism is exercised by the browser tests.
    for (const char *needle :
         {"window.webkit.messageHandlers", "'__zeltoResolve'", "'__zeltoEmit'", "'zelto'",
          "['setPackSettings', 'packSettings:set', 'id', 'patch']",
          "['play', 'packs:play', 'packId', 'version', 'server']",
          "['getSettings', 'settings:get']", "['onGame', 'game']", "ch: 'win:drag'",
          "ch: 'win:maximize'", "ch: 'win:close'", "ch: 'win:minimize'", "'.titlebar'",
          "e.detail === 1", "ch: 'win:preview', args: [rect]", "ch: 'win:preview-hide'"})
        EXPECT_NE(s.find(needle), std::string::npos) << needle;

    // Every command of the dispatcher has exactly one page function.
    for (const std::string &name : api::command_names()) {
        // The quotes are part of the search, so a command name that is the beginning of a longer
        // one is not counted there.
        const std::string quoted = "'" + name + "'";
        const auto first = s.find(quoted);
        EXPECT_NE(first, std::string::npos) << name;
        // Searching on from the next character finds a second use of the name. When the first
        // search failed, npos + 1 wraps to 0 and the script is searched again from the start, so
        // only the first check reports the missing name.
        EXPECT_EQ(s.find(quoted, first + 1), std::string::npos) << name;
    }
}

} // namespace
