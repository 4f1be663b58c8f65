#pragma once
// Records every api::UiMessage posted through api::post_ui_message while alive.
#include <mutex>
#include <string>
#include <vector>

#include "api_base/events.h"
#include "util/json.h"

namespace testkit {

class UiRecorder {
  public:
    UiRecorder();  // installs itself as the UI proxy
    ~UiRecorder(); // removes it

    std::vector<api::UiMessageV> messages() const;
    std::vector<std::string> scripts() const; // EvalScript texts in order
    // Data of every "window.__zeltoEmit(channel, data)" script of that channel, in order.
    std::vector<util::Json> events(const std::string &channel) const;
    size_t count() const;
    void clear();

  private:
    mutable std::mutex mu_;
    std::vector<api::UiMessageV> msgs_;
};

} // namespace testkit
