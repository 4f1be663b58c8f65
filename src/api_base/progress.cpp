#include "api_base/progress.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "api_base/events.h"

namespace {
// The value as its shortest 32-bit decimal form, so 0.29f reaches the page as 0.29.
util::Json f32_json(float v) {
    if (!std::isfinite(v))
        return util::Json();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    *r.ptr = 0;
    return util::Json(std::strtod(buf, nullptr));
}

std::pair<float, float> stage_range(const std::string &stage) {
    if (stage == "resolve")
        return {0.0f, 0.05f};
    if (stage == "check")
        return {0.05f, 0.08f};
    if (stage == "download")
        return {0.08f, 0.50f};
    if (stage == "java")
        return {0.50f, 0.60f};
    if (stage == "game")
        return {0.60f, 0.97f};
    return {0.97f, 0.99f};
}
} // namespace

namespace api {

void ProgressSink::report(const std::string &stage, const std::string &text,
                          std::optional<float> fraction) {
    auto [lo, hi] = stage_range(stage);
    // Worked out in double and rounded once, so a half of "download" is the 32-bit 0.29.
    float value =
        static_cast<float>(double(lo) + (double(hi) - double(lo)) * fraction.value_or(0.0f));
    // Held across the emit so concurrent reports reach the page in the order of their values.
    std::lock_guard lk(mu_);
    if (value > overall_ || std::isnan(overall_))
        overall_ = value;
    if (overall_ > 0.99f)
        overall_ = 0.99f;
    emit("progress",
         util::Json{{"stage", stage}, {"text", text}, {"progress", f32_json(overall_)}});
}

float ProgressSink::overall() const {
    std::lock_guard lk(mu_);
    return overall_;
}

void report_resolve_progress(ProgressSink &sink, const std::string &text) {
    sink.report("resolve", text, std::nullopt);
}

void emit_mod_progress(const util::Json &mod_id, const std::string &text,
                       std::optional<float> fraction) {
    util::Json data = util::Json::object();
    data["text"] = text;
    data["progress"] = fraction ? f32_json(*fraction) : util::Json();
    data["id"] = mod_id;
    emit("mod-progress", std::move(data));
}

void emit_port_progress(const std::string &text, float fraction) {
    emit("port-progress", util::Json{{"text", text}, {"progress", f32_json(fraction)}});
}

} // namespace api
