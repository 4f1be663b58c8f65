/*
 * Stores each message the UI proxy receives behind a mutex, so threads may post while a test
 * reads; events() parses what scripts() filters from the copy messages() returns, so parsing runs
 * without the lock.
 */
#include "support/recorder.h"

namespace testkit {

UiRecorder::UiRecorder() {
    api::install_ui_proxy([this](api::UiMessageV &&m) {
        std::lock_guard lk(mu_);
        msgs_.push_back(std::move(m));
        return true;
    });
}

UiRecorder::~UiRecorder() {
    api::install_ui_proxy({});
}

std::vector<api::UiMessageV> UiRecorder::messages() const {
    std::lock_guard lk(mu_);
    return msgs_;
}

std::vector<std::string> UiRecorder::scripts() const {
    std::vector<std::string> out;
    for (auto &m : messages())
        if (auto *e = std::get_if<api::UiMessage::EvalScript>(&m))
            out.push_back(e->script);
    return out;
}

std::vector<util::Json> UiRecorder::events(const std::string &channel) const {
    // Dumping the channel as JSON adds the quotes, so "open" does not match a script for
    // "open-pack".
    const std::string head = "window.__zeltoEmit(" + util::dump_compact(util::Json(channel)) + ", ";
    std::vector<util::Json> out;
    for (auto &s : scripts()) {
        if (s.rfind(head, 0) != 0 || s.back() != ')')
            continue;
        util::Json j;
        // `head` ends in a space and the script in ")", so the script is longer and the length
        // cannot wrap below zero.
        if (util::try_parse(std::string_view(s).substr(head.size(), s.size() - head.size() - 1), j))
            out.push_back(std::move(j));
    }
    return out;
}

size_t UiRecorder::count() const {
    std::lock_guard lk(mu_);
    return msgs_.size();
}

void UiRecorder::clear() {
    std::lock_guard lk(mu_);
    msgs_.clear();
}

} // namespace testkit
