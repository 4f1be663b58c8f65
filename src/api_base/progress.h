#pragma once
// Progress of long operations, as "progress", "mod-progress" and "port-progress" events.
#include <mutex>
#include <optional>
#include <string>

#include "util/json.h"

namespace api {

// One per Play or repair: maps each stage's fraction into one overall value that never falls.
class ProgressSink {
  public:
    void report(const std::string &stage, const std::string &text,
                std::optional<float> fraction = std::nullopt);
    float overall() const;

  private:
    mutable std::mutex mu_;
    float overall_ = 0.0f;
};

void report_resolve_progress(ProgressSink &sink, const std::string &text);
void emit_mod_progress(const util::Json &mod_id, const std::string &text,
                       std::optional<float> fraction);
void emit_port_progress(const std::string &text, float fraction);

} // namespace api
