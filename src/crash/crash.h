#pragma once
// Diagnosis of a failed game run and the upload of its log to the log-paste service.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace crash {

// A fix the page offers as a button. memoryMb only for type "memory".
struct CrashAction {
    std::string type; // "memory", "autoJava", "mods", "folder"
    std::optional<uint64_t> memoryMb;
    std::string label;
};

struct CrashCause {
    std::string title;
    std::string text;
    std::optional<CrashAction> action;
};

struct CrashReport {
    std::vector<CrashCause> causes; // in rule order, at most one per rule
    std::string text;               // the crash report's text, "\n", the game's output
    bool hasReport = false;
};

// {"title", "text", "action": {"type", ["memoryMb",] "label"} or null}
util::Json to_json(const CrashCause &cause);

// Finds the crash report the game wrote since start_ms and recognises the common causes.
// Never fails: any file problem only means there is no report.
CrashReport analyze(std::string_view packId, std::string_view output, uint64_t start_ms);

// "<id> (нужен для <requester>)" from the text after one "Mod ID: '"; nothing when a part of
// it is missing.
std::optional<std::string> missing_dependency(std::string_view part);

// Uploads the last 20000 lines of the text; the address of the uploaded log or a message.
util::Result<std::string> upload_log(std::string_view text);

// The text of the last failed run, empty at start.
class LastCrashLog {
  public:
    static void set(std::string text);
    // Runs fn with the text while holding its lock (the upload holds it throughout).
    static void with(const std::function<void(const std::string &)> &fn);
};

} // namespace crash
