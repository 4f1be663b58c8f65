#include "api/bridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "api/dispatch.h"
#include "api_base/events.h"
#include "api_base/text.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace api {

namespace {

// The page side. Command rows (page function, command, parameter names) come from the
// dispatcher's table in place of @COMMANDS@. The packing rule: no parameter sends [], one sends
// [value], several send [{name: value, ...}].
const char *const kBridgeScript = R"JS((function () {
  'use strict';

  // WebKitGTK delivers page messages through a script message handler; the page and its tests
  // talk to window.ipc, which a test rig may already have supplied.
  if (!window.ipc) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.ipc) {
      var host = handlers.ipc;
      Object.defineProperty(window, 'ipc', {
        value: Object.freeze({ postMessage: function (text) { host.postMessage(String(text)); } }),
        configurable: false, enumerable: false, writable: false
      });
    }
  }

  var pending = new Map();
  var subs = new Map();
  var seq = 0;

  function post(obj) {
    window.ipc.postMessage(JSON.stringify(obj));
  }

  function invoke(ch, args) {
    seq += 1;
    var id = seq;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post({ id: id, ch: ch, args: args });
      } catch (e) {
        pending.delete(id);
        throw e;
      }
    });
  }

  function on(ch) {
    return function (callback) {
      var list = subs.get(ch);
      if (!list) {
        list = [];
        subs.set(ch, list);
      }
      list.push(callback);
    };
  }

  function command(ch, params) {
    return function () {
      var args;
      if (params.length === 0) {
        args = [];
      } else if (params.length === 1) {
        args = [arguments[0]];
      } else {
        var packed = {};
        for (var i = 0; i < params.length; i++) packed[params[i]] = arguments[i];
        args = [packed];
      }
      return invoke(ch, args);
    };
  }

  var commands = [
@COMMANDS@
  ];

  var events = [
    ['onOpenPack', 'open-pack'],
    ['onUpdate', 'update'],
    ['onPortProgress', 'port-progress'],
    ['onModProgress', 'mod-progress'],
    ['onProgress', 'progress'],
    ['onLog', 'log'],
    ['onGame', 'game']
  ];

  var zelto = {
    minimize: function () { post({ ch: 'win:minimize' }); },
    close: function () { post({ ch: 'win:close' }); },
    showPreview: function (rect) { post({ ch: 'win:preview', args: [rect] }); },
    hidePreview: function () { post({ ch: 'win:preview-hide' }); }
  };
  commands.forEach(function (row) { zelto[row[0]] = command(row[1], row.slice(2)); });
  events.forEach(function (row) { zelto[row[0]] = on(row[1]); });

  function fixed(name, value) {
    Object.defineProperty(window, name, {
      value: value, configurable: false, enumerable: false, writable: false
    });
  }

  fixed('zelto', Object.freeze(zelto));

  fixed('__zeltoResolve', function (id, ok, value) {
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    if (ok) entry.resolve(value);
    else entry.reject(new Error(value));
  });

  // A callback that throws ends this event's delivery; the error surfaces in the page.
  fixed('__zeltoEmit', function (ch, data) {
    var list = subs.get(ch);
    if (!list) return;
    list = list.slice();
    for (var i = 0; i < list.length; i++) list[i](data);
  });

  // The custom title bar: a press drags the window, a double click maximises or restores.
  // Controls inside the bar keep their own clicks.
  function onBareTitlebar(target) {
    if (!target || typeof target.closest !== 'function') return false;
    return target.closest('.titlebar') !== null &&
      target.closest('button, input, select, a') === null;
  }

  document.addEventListener('mousedown', function (e) {
    if (e.button === 0 && e.detail === 1 && onBareTitlebar(e.target)) post({ ch: 'win:drag' });
  });
  document.addEventListener('dblclick', function (e) {
    if (e.button === 0 && onBareTitlebar(e.target)) post({ ch: 'win:maximize' });
  });
})();
)JS";

struct ParsedMessage {
    bool is_json = false;
    bool too_complex = false;
    util::Json value;
};

// The parser itself does not recurse, but copies and dumps of the value it builds do, so
// containers nested deeper than kMaxIpcNesting are discarded and flagged; so are the members of
// an object past kMaxIpcObjectKeys (each new member is looked up among the earlier ones, so a
// huge object costs quadratic time). With `headers_only`, only the top-level "id" and "ch" are
// kept, so an oversized message costs no more memory than its text.
ParsedMessage parse_message(std::string_view text, bool headers_only) {
    using Event = util::Json::parse_event_t;
    ParsedMessage out;
    std::vector<size_t> keys_at_depth; // members so far of the open object at each depth
    auto keep = [&](int depth, Event ev, util::Json &parsed) {
        if ((ev == Event::object_start || ev == Event::array_start) && depth >= kMaxIpcNesting) {
            out.too_complex = true;
            return false;
        }
        if (ev == Event::object_start) {
            keys_at_depth.resize(static_cast<size_t>(depth) + 2);
            keys_at_depth[static_cast<size_t>(depth) + 1] = 0;
        }
        if (ev == Event::key && static_cast<size_t>(depth) < keys_at_depth.size() &&
            ++keys_at_depth[static_cast<size_t>(depth)] > kMaxIpcObjectKeys) {
            out.too_complex = true;
            return false;
        }
        if (headers_only && ev == Event::key && depth == 1)
            return parsed == "id" || parsed == "ch";
        return true;
    };
    try {
        out.value = util::Json::parse(text.begin(), text.end(), keep);
        out.is_json = true;
    } catch (const util::Json::exception &) {
        out.value = util::Json();
    }
    return out;
}

int hex4(std::string_view text, size_t at) {
    if (at + 4 > text.size())
        return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const int d = util::hex_value(text[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The page's text made readable for the parser: invalid UTF-8 and unpaired surrogate escapes
// (JSON.stringify writes a lone surrogate as "\udXXX") both become U+FFFD, as every other
// text of the program does, instead of losing the whole request.
std::string repaired(std::string_view raw) {
    const std::string text = util::to_utf8_lossy(raw);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const int unit = text[i + 1] == 'u' ? hex4(text, i + 2) : -1;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u') {
            const int low = hex4(text, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\ufffd";
            i += 5;
            continue;
        }
        out.append(text, i, 2); // any other escape whole, so an escaped backslash ends here
        ++i;
    }
    return out;
}

// The toolkit keeps widget margins and sizes in 16 bits; the window clamps the rectangle further
// to its main view.
constexpr double kMaxPreviewPx = 32767;

// Four finite numbers x, y, width and height of an object, clamped to what the toolkit can place
// (a scrolled stage may start above or left of the viewport).
std::optional<std::array<double, 4>> page_rect(const util::Json &rect) {
    if (!rect.is_object())
        return std::nullopt;
    std::array<double, 4> v{};
    const char *const keys[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i) {
        const util::Json &n = util::member(rect, keys[i]);
        if (!n.is_number() || !std::isfinite(n.get<double>()))
            return std::nullopt;
        v[i] = std::clamp(n.get<double>(), i < 2 ? -kMaxPreviewPx : 0.0, kMaxPreviewPx);
    }
    return v;
}

// The preview's rectangle from the page: the stage (at least 1 px wide and high) and, as its
// member "visible", the part of it the player sees, kept inside the stage; without that member
// all of it is seen. Anything malformed is dropped.
std::optional<api::UiMessage::ShowPreview> preview_rect(const util::Json &args) {
    if (!args.is_array() || args.empty())
        return std::nullopt;
    const auto stage = page_rect(args.front());
    if (!stage || (*stage)[2] < 1 || (*stage)[3] < 1)
        return std::nullopt;
    const auto &[x, y, w, h] = *stage;
    std::array<double, 4> seen = *stage;
    if (args.front().contains("visible")) {
        const auto given = page_rect(util::member(args.front(), "visible"));
        if (!given)
            return std::nullopt;
        const double left = std::max(x, (*given)[0]), top = std::max(y, (*given)[1]);
        const double right = std::min(x + w, (*given)[0] + (*given)[2]);
        const double bottom = std::min(y + h, (*given)[1] + (*given)[3]);
        seen = {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
    }
    return api::UiMessage::ShowPreview{x, y, w, h, seen[0], seen[1], seen[2], seen[3]};
}

// `msg` is the whole message; only the preview reads its arguments.
bool post_window_command(const util::Json &msg) {
    const std::string ch = util::str(msg, "ch");
    if (ch == "win:drag") {
        post_ui_message(api::UiMessage::DragWindow{});
    } else if (ch == "win:close") {
        post_ui_message(api::UiMessage::Close{});
    } else if (ch == "win:minimize") {
        post_ui_message(api::UiMessage::Minimize{});
    } else if (ch == "win:maximize") {
        post_ui_message(api::UiMessage::ToggleMaximize{});
    } else if (ch == "win:preview") {
        if (auto rect = preview_rect(util::member(msg, "args")))
            post_ui_message(*rect);
    } else if (ch == "win:preview-hide") {
        post_ui_message(api::UiMessage::HidePreview{});
    } else {
        return false;
    }
    return true;
}

void answer(uint64_t id, const api::CommandResult &result) {
    post_ui_message(api::UiMessage::EvalScript{answer_script(id, result)});
}

// A failing command must never take the program down: exceptions become the answer.
api::CommandResult dispatch_caught(const std::string &ch, util::Json arg) {
    try {
        return dispatch(ch, std::move(arg));
    } catch (const std::exception &e) {
        return util::err(fmt::format("Внутренняя ошибка: {}", e.what()));
    } catch (...) {
        return util::err("Внутренняя ошибка: непредвиденный сбой");
    }
}

} // namespace

const std::string &bridge_script() {
    static const std::string script = [] {
        std::string rows;
        for (const PageFunction &f : page_functions()) {
            if (!rows.empty())
                rows += ",\n";
            rows += fmt::format("    ['{}', '{}'", f.name, f.command);
            for (const std::string &p : f.params)
                rows += fmt::format(", '{}'", p);
            rows += "]";
        }
        std::string s = kBridgeScript;
        const std::string_view mark = "@COMMANDS@";
        s.replace(s.find(mark), mark.size(), rows);
        return s;
    }();
    return script;
}

IpcRequest parse_ipc_request(const util::Json &msg) {
    IpcRequest req;
    const util::Json &id = util::member(msg, "id");
    if (id.is_number_unsigned())
        req.id = id.get<uint64_t>();
    req.ch = util::str(msg, "ch");
    const util::Json &args = util::member(msg, "args");
    if (args.is_array())
        req.args.assign(args.begin(), args.end());
    return req;
}

std::string answer_script(uint64_t id, const api::CommandResult &result) {
    const std::string payload = result.ok() ? util::dump_compact(result.value())
                                            : util::dump_compact(util::Json(result.error()));
    return fmt::format("window.__zeltoResolve({}, {}, {})", id, result.ok() ? "true" : "false",
                       payload);
}

namespace {

const char *const kNoResources =
    "Не хватает системных ресурсов для выполнения запроса, повторите позже";

// Parses one message and hands it on: a window command to the event loop, a request to a
// worker, which is this thread itself when it already is one (`on_worker`).
void take_message(std::string_view text, bool on_worker) {
    const bool oversized = text.size() > kMaxIpcMessageBytes;
    ParsedMessage msg = parse_message(text, oversized);
    if (!msg.is_json)
        msg = parse_message(repaired(text), oversized);
    if (!msg.is_json)
        return;
    if (post_window_command(msg.value))
        return;

    IpcRequest req = parse_ipc_request(msg.value);
    if (oversized) {
        answer(req.id, err_from_str("Запрос слишком большой, лаунчер не может его принять"));
        return;
    }
    if (msg.too_complex) {
        answer(req.id, err_from_str("Запрос слишком сложный, лаунчер не может его принять"));
        return;
    }
    if (on_worker) {
        run_ipc_request(std::move(req));
        return;
    }
    const uint64_t id = req.id;
    try {
        std::thread(run_ipc_request, std::move(req)).detach();
    } catch (const std::exception &) { // std::system_error when no thread can start
        answer(id, err_from_str(kNoResources));
    }
}

} // namespace

void handle_ipc_message(std::string_view text) {
    // Called from the web view's C callback: nothing may escape from here.
    try {
        // A short message is read at once (window commands keep their order); a longer one is
        // read on its worker, so no message can hold up the UI thread while it is parsed.
        if (text.size() <= kInlineIpcParseBytes) {
            take_message(text, false);
            return;
        }
        std::string copy(text);
        try {
            std::thread([copy = std::move(copy)] {
                try {
                    take_message(copy, true);
                } catch (...) {
                    // Out of memory while parsing or posting: the message is lost.
                }
            }).detach();
        } catch (const std::exception &) {
            // No thread: only the request number is read here (cheap), to say so.
            const util::Json headers = parse_message(text, true).value;
            if (!post_window_command(headers))
                answer(parse_ipc_request(headers).id, err_from_str(kNoResources));
        }
    } catch (...) {
        // Out of memory while parsing or posting: the message is lost, the program goes on.
    }
}

void run_ipc_request(IpcRequest req) {
    try {
        util::Json arg = req.args.empty() ? util::Json() : std::move(req.args.front());
        answer(req.id, dispatch_caught(req.ch, std::move(arg)));
    } catch (...) {
        // Only building or posting the answer can land here (out of memory); the thread ends.
    }
}

} // namespace api
