// The test host: the back end of the program without any window, carrying the bridge over
// loopback HTTP so a browser can load the real page against the real back end.
//   GET  <any path>      what the UI asset server answers for that path
//   POST /ipc            one message text of the page, answered 204 at once
//   GET  /scripts?after=N   long poll: every UI message with a sequence number above N
//   GET  /bridge.js      the bridge script the program injects at document start, so a test
//                        browser can inject the same script
//   POST /dialog         {"path": text or null}: the answer of the next native file dialog a
//                        command asks for (null: cancelled); without one queued, a dialog is
//                        cancelled at once. Each dialog asked is logged with its request.
// Any request whose Host is not the host's own 127.0.0.1:port, or whose Origin is another
// page's, is answered 403.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include "api/bridge.h"
#include "api_base/events.h"
#include "main/asset_server.h"
#include "main/trace.h"
#include "platform/fs.h"
#include "store/store.h"
#include "util/json.h"

namespace main {

namespace {

constexpr size_t kMaxKeptMessages = 100000;
constexpr auto kLongPollWait = std::chrono::seconds(25);
// Long polls hold a worker each; posts are short. Enough for many pages at once.
constexpr size_t kWorkerThreads = 128;

util::Json dialog_json(const api::FileDialogRequest &r) {
    return util::Json{{"save", r.save},
                      {"folder", r.folder},
                      {"executable", r.executable},
                      {"title", r.title},
                      {"filterName", r.filter_name},
                      {"filterExtension", r.filter_extension},
                      {"moreExtensions", r.more_extensions},
                      {"proposedName", r.proposed_name}};
}

// Answers queued by the test for the file dialogs to come, in order.
class DialogAnswers {
  public:
    void push(api::FileDialogAnswer answer) {
        std::lock_guard lk(mu_);
        queued_.push_back(std::move(answer));
    }
    // The next queued answer; cancelled when none is queued.
    api::FileDialogAnswer next() {
        std::lock_guard lk(mu_);
        if (queued_.empty())
            return std::nullopt;
        api::FileDialogAnswer a = std::move(queued_.front());
        queued_.pop_front();
        return a;
    }

  private:
    std::mutex mu_;
    std::deque<api::FileDialogAnswer> queued_;
};

// Every UI message the back end posts, numbered in posting order.
class MessageLog {
  public:
    void push(const api::UiMessageV &msg) {
        std::lock_guard lk(mu_);
        util::Json entry = util::Json::object();
        entry["seq"] = ++last_seq_;
        if (auto *eval = std::get_if<api::UiMessage::EvalScript>(&msg)) {
            entry["script"] = eval->script;
        } else {
            entry["ui"] = api::ui_message_name(msg);
            if (auto *zoom = std::get_if<api::UiMessage::Zoom>(&msg))
                entry["factor"] = zoom->factor;
            if (auto *preview = std::get_if<api::UiMessage::ShowPreview>(&msg))
                entry["rect"] = {{"x", preview->x},
                                 {"y", preview->y},
                                 {"width", preview->width},
                                 {"height", preview->height},
                                 {"visible",
                                  {{"x", preview->visible_x},
                                   {"y", preview->visible_y},
                                   {"width", preview->visible_width},
                                   {"height", preview->visible_height}}}};
            if (auto *dialog = std::get_if<api::UiMessage::FileDialog>(&msg))
                entry["dialog"] = dialog_json(dialog->request);
        }
        kept_.push_back(Entry{last_seq_, util::dump_compact(entry)});
        if (kept_.size() > kMaxKeptMessages)
            kept_.pop_front();
        cv_.notify_all();
    }

    // The JSON array of every message after `after`, waiting until there is one (or timeout).
    std::string wait_after(uint64_t after) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, kLongPollWait, [&] { return stopping_ || last_seq_ > after; });
        std::string out = "[";
        auto first = std::partition_point(kept_.begin(), kept_.end(),
                                          [&](const Entry &e) { return e.seq <= after; });
        for (auto it = first; it != kept_.end(); ++it) {
            if (it != first)
                out += ',';
            out += it->json;
        }
        out += ']';
        return out;
    }

    void stop() {
        std::lock_guard lk(mu_);
        stopping_ = true;
        cv_.notify_all();
    }

  private:
    struct Entry {
        uint64_t seq;
        std::string json;
    };
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Entry> kept_;
    uint64_t last_seq_ = 0;
    bool stopping_ = false;
};

uint64_t parse_after(const httplib::Request &req) {
    if (!req.has_param("after"))
        return 0;
    const std::string v = req.get_param_value("after");
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    try {
        return std::stoull(v);
    } catch (...) {
        return 0;
    }
}

// The raw request path (before httplib's percent-decoding), so the asset server sees exactly
// what a web view would hand it.
std::string raw_target(const httplib::Request &req) {
    return req.target.empty() ? req.path : req.target;
}

void answer_ui(const httplib::Request &req, httplib::Response &res) {
    UiResponse ui = serve_ui_request(raw_target(req));
    res.status = ui.status;
    res.set_content(std::move(ui.body), ui.content_type.c_str());
}

struct Options {
    int port = 0;
    bool ok = true;
};

Options parse_options(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char *end = nullptr;
            long p = std::strtol(argv[++i], &end, 10);
            if (!end || *end != 0 || p < 0 || p > 65535)
                o.ok = false;
            else
                o.port = static_cast<int>(p);
        } else {
            o.ok = false;
        }
    }
    return o;
}

int run(int argc, char **argv) {
    const Options opts = parse_options(argc, argv);
    if (!opts.ok) {
        std::fprintf(stderr, "usage: zelto-bridge-host [--port N]\n");
        return 2;
    }
    const bool tracing = trace_enabled();

    // SIGINT and SIGTERM end the host through one waiting thread; every other thread
    // inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The back end as the program starts it, minus the window: the private data folder, the
    // store, then the UI proxy.
    // As in the program: without the folder the store keeps its state in memory only.
    (void)platform::create_private_dir(store::data_dir());
    store::load_once();
    MessageLog log;
    DialogAnswers dialogs;
    api::install_ui_proxy([&log, &dialogs, tracing](api::UiMessageV &&msg) {
        if (tracing)
            if (auto *eval = std::get_if<api::UiMessage::EvalScript>(&msg))
                trace("eval> ", eval->script);
        log.push(msg);
        if (auto *dialog = std::get_if<api::UiMessage::FileDialog>(&msg))
            if (dialog->reply)
                dialog->reply->set_value(dialogs.next());
        return true;
    });

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // Oversized messages must reach the bridge, which refuses them with an answer of its own.
    server.set_payload_max_length(4 * api::kMaxIpcMessageBytes);
    // Many clients connect at once (a load test, a browser opening several connections); the
    // library's own listen backlog is tiny, so the host widens it after binding.
    int listen_fd = -1;
    server.set_socket_options([&listen_fd](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        fcntl(sock, F_SETFD, FD_CLOEXEC);
        listen_fd = sock;
    });
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);

    server.Post("/ipc", [tracing](const httplib::Request &req, httplib::Response &res) {
        if (tracing)
            trace("ipc> ", req.body);
        api::handle_ipc_message(req.body);
        res.status = 204;
    });
    server.Post("/dialog", [&dialogs](const httplib::Request &req, httplib::Response &res) {
        util::Json body;
        const util::Json *path = nullptr;
        if (util::try_parse(req.body, body) && body.is_object() && body.contains("path"))
            path = &body["path"];
        if (!path || !(path->is_string() || path->is_null())) {
            res.status = 400;
            return;
        }
        dialogs.push(path->is_string() ? api::FileDialogAnswer(path->get<std::string>())
                                       : std::nullopt);
        res.status = 204;
    });
    server.Get("/scripts", [&log](const httplib::Request &req, httplib::Response &res) {
        res.set_content(log.wait_after(parse_after(req)), "application/json");
        res.set_header("Cache-Control", "no-store");
    });
    server.Get("/bridge.js", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(api::bridge_script(), "text/javascript; charset=utf-8");
        res.set_header("Cache-Control", "no-store");
    });
    // The asset server looks at no method: every other request gets its answer.
    server.Get(".*", answer_ui);
    server.Post(".*", answer_ui);
    server.Put(".*", answer_ui);
    server.Patch(".*", answer_ui);
    server.Delete(".*", answer_ui);
    server.Options(".*", answer_ui);

    const int port = opts.port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", opts.port) ? opts.port : -1);
    if (port <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", opts.port);
        return 1;
    }
    if (listen_fd >= 0)
        ::listen(listen_fd, SOMAXCONN);
    // A web page elsewhere in the developer's browser must not drive the host, nor a rebound
    // DNS name read its answers: only requests addressed to this very 127.0.0.1:port, with no
    // Origin but its own, are answered.
    const std::string own_host = "127.0.0.1:" + std::to_string(port);
    const std::string own_origin = "http://" + own_host;
    server.set_pre_routing_handler(
        [own_host, own_origin](const httplib::Request &req, httplib::Response &res) {
            const bool own_address =
                req.get_header_value_count("Host") == 1 && req.get_header_value("Host") == own_host;
            const size_t origins = req.get_header_value_count("Origin");
            const bool own_page =
                origins == 0 || (origins == 1 && req.get_header_value("Origin") == own_origin);
            if (own_address && own_page)
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            res.set_content("", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        log.stop();
        server.stop();
    });
    stopper.detach();

    std::printf("listening on http://127.0.0.1:%d\n", port);
    std::fflush(stdout);
    server.listen_after_bind();
    // Detached workers may still hold the store or the proxy: end without static destructors.
    std::fflush(nullptr);
    std::quick_exit(0);
}

} // namespace

} // namespace main

int zelto_bridge_host_main(int argc, char **argv) {
    return main::run(argc, argv);
}
