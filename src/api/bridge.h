#pragma once
// The message bridge between the page and the back end: the page-side script, the handler of
// the page's messages and the worker that answers one request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_base/command.h"
#include "util/json.h"

namespace api {

// One command request of the page, as its worker thread receives it.
struct IpcRequest {
    uint64_t id = 0;              // 0 when the page's id is not a non-negative whole number
    std::string ch;               // "" when not a JSON string
    std::vector<util::Json> args; // empty when not an array
};

// Messages above this size are refused with an error instead of being parsed into memory.
inline constexpr size_t kMaxIpcMessageBytes = 16u * 1024 * 1024;
// Deeper nesting is refused: later copies and dumps of the value recurse per level.
inline constexpr int kMaxIpcNesting = 256;
// Objects with more members are refused: each member is looked up among the earlier ones.
inline constexpr size_t kMaxIpcObjectKeys = 10000;
// Longer messages are parsed on their worker thread, not on the UI thread.
inline constexpr size_t kInlineIpcParseBytes = 4096;

// The page side of the bridge (defines window.zelto), run at the start of every document of
// the main frame.
const std::string &bridge_script();

// Handles one message text of the page (UI thread). Never waits for a command, and parses
// only short messages itself.
void handle_ipc_message(std::string_view text);

// Worker body: dispatches the request and posts its answer script.
void run_ipc_request(IpcRequest req);

// Builds the request from a parsed message (lenient: wrong types read as 0, "" or empty).
IpcRequest parse_ipc_request(const util::Json &msg);

// "window.__zeltoResolve(<id>, <ok>, <value or message>)".
std::string answer_script(uint64_t id, const api::CommandResult &result);

} // namespace api
