#include "net/agent.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>

#include "net/endpoints.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/fs.h"

namespace net {

namespace {

// One easy handle per thread: reset between requests, so it keeps its own connections alive
// for the thread's next request; DNS answers and TLS sessions are shared through the share handle.
struct EasyHandle {
    // May be null when curl cannot allocate it; perform checks this before each use.
    CURL *h = curl_easy_init();
    ~EasyHandle() {
        if (h)
            curl_easy_cleanup(h);
    }
};

struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
    void operator()(curl_mime *m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// The parts of a multipart body; libcurl writes the boundary and each part's headers.
Mime build_form(CURL *h, const std::vector<MimePart> &parts) {
    // Every early return frees the partly built form through the smart pointer. The caller gets
    // null and reports it as out of memory.
    Mime mime(curl_mime_init(h));
    if (!mime)
        return nullptr;
    for (auto &p : parts) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        // The length is passed explicitly, so a part may hold zero bytes; curl copies the data
        // into the form.
        if (!part || curl_mime_name(part, p.name.c_str()) != CURLE_OK ||
            curl_mime_data(part, p.data.data(), p.data.size()) != CURLE_OK)
            return nullptr;
        if (!p.file_name.empty() && curl_mime_filename(part, p.file_name.c_str()) != CURLE_OK)
            return nullptr;
        if (!p.type.empty() && curl_mime_type(part, p.type.c_str()) != CURLE_OK)
            return nullptr;
    }
    return mime;
}

using Clock = std::chrono::steady_clock;

// The state of one transfer. The callbacks run inside curl_easy_perform on the calling thread, so
// the fields need no lock.
struct Call {
    const Transfer *t;
    CURL *easy;
    std::chrono::milliseconds read_limit;
    // Starts when the Call is made, so the silence before the first header counts towards the read
    // limit too.
    Clock::time_point last_data = Clock::now();
    curl_off_t last_sent = 0;
    bool stalled = false;
    bool status_checked = false;
    long failed_status = 0;
    bool aborted = false;
    bool body_started = false;
};

// Returning anything other than len makes curl end the transfer with a write error; perform then
// looks at the fields set here to learn the reason.
size_t on_write(char *data, size_t size, size_t n, void *userp) {
    auto *c = static_cast<Call *>(userp);
    size_t len = size * n;
    // The status and length are looked at once, when the first body data arrives and the headers
    // are complete.
    if (!c->status_checked) {
        c->status_checked = true;
        long status = 0;
        curl_easy_getinfo(c->easy, CURLINFO_RESPONSE_CODE, &status);
        // An error answer's body is never wanted; stop reading it.
        if (status >= 400) {
            c->failed_status = status;
            if (!c->t->keep_error_body)
                return 0;
        }
        if (c->t->on_length) {
            curl_off_t length = -1;
            curl_easy_getinfo(c->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // curl gives -1 for an unknown length; the caller is told 0 in that case.
            c->t->on_length(length > 0 ? static_cast<uint64_t>(length) : 0);
        }
    }
    c->last_data = Clock::now();
    if (len == 0)
        return 0;
    // Stays false when an error body was refused above, and becomes true before the caller sees
    // the first bytes.
    c->body_started = true;
    if (c->t->on_data && !c->t->on_data(std::string_view(data, len))) {
        c->aborted = true;
        return 0;
    }
    return len;
}

// Headers count as activity, so a server that sends them slowly is not taken for a stalled one.
size_t on_header(char *, size_t size, size_t n, void *userp) {
    static_cast<Call *>(userp)->last_data = Clock::now();
    return size * n;
}

// The read time-out: nothing received (or sent) for that long ends the transfer. curl's
// low-speed check alone averages over several seconds and would let a stall run longer.
int on_progress(void *userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto *c = static_cast<Call *>(userp);
    auto now = Clock::now();
    // Received data is stamped by on_write and on_header; sent data is noticed only here, by a
    // change in the upload counter. Without it a long upload would look like silence.
    if (ulnow != c->last_sent) {
        c->last_sent = ulnow;
        c->last_data = now;
    }
    if (now - c->last_data > c->read_limit) {
        c->stalled = true;
        // A non-zero result makes curl abort; stalled lets perform report the silence instead of
        // curl's generic abort text.
        return 1;
    }
    return 0;
}

} // namespace

// Holds one mutex for each kind of data curl can share. curl keeps the address of the array, so it
// must stay in place as long as the share handle is used.
struct HttpAgent::Shared {
    CURLSH *share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

namespace {

// The kind of data is the index of its mutex. The access mode is ignored, so readers exclude each
// other as well.
void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *userp) {
    static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST> *>(userp)->at(data).lock();
}

void share_unlock(CURL *, curl_lock_data data, void *userp) {
    static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST> *>(userp)->at(data).unlock();
}

// The player reads these texts in the page: the common transport failures in Russian, naming
// the host; anything rarer keeps libcurl's own words behind a Russian lead.
std::string transport_error(CURLcode rc, const char *detail, std::string_view url) {
    const auto parts = parse_url(url);
    const std::string host = parts && !parts->host.empty() ? parts->host : std::string(url);
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return fmt::format("Сервер {} не найден: проверьте подключение к интернету", host);
    case CURLE_COULDNT_CONNECT:
        return fmt::format("Не удалось подключиться к {}", host);
    case CURLE_OPERATION_TIMEDOUT:
        // The low-speed limit and the deadlines share this code; only libcurl's text tells them
        // apart.
        if (detail && std::string_view(detail).starts_with("Operation too slow"))
            return fmt::format("Сервер {} присылает данные слишком медленно", host);
        return fmt::format("Сервер {} не ответил вовремя", host);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return fmt::format("Соединение с {} оборвалось", host);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return fmt::format("Не удалось установить защищённое соединение с {}", host);
    case CURLE_TOO_MANY_REDIRECTS:
        return fmt::format("Слишком много перенаправлений: {}", host);
    default:
        return fmt::format("Ошибка сети ({}): {}",
                           detail && detail[0] ? detail : curl_easy_strerror(rc), host);
    }
}

} // namespace

HttpAgent &HttpAgent::instance() {
    static HttpAgent *agent =
        new HttpAgent(); // never destroyed: workers may outlive main's statics
    return *agent;
}

HttpAgent::HttpAgent() : shared_(new Shared()) {
    // instance() builds the agent in a function-local static, so through it this runs once even
    // when several threads make their first request together.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    shared_->share = curl_share_init();
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, share_lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, &shared_->locks);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // No CURL_LOCK_DATA_CONNECT: libcurl's shared connection cache is not thread-safe (its
    // known bug 11.11); hundreds of requests at once (the pack list) corrupted the heap.
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Outcome HttpAgent::perform(const Transfer &t) {
    thread_local EasyHandle easy;
    Outcome out;
    if (!easy.h) {
        out.error = "curl_easy_init failed";
        return out;
    }
    CURL *h = easy.h;
    curl_easy_reset(h);

    const std::string url = rewrite_for_send(t.url);
    const std::string agent = user_agent();
    const Timeouts limits = timeouts();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Call call{.t = &t, .easy = h, .read_limit = limits.read};

    curl_slist *raw = nullptr;
    for (auto &line : t.headers) {
        curl_slist *next = curl_slist_append(raw, line.c_str());
        if (!next) {
            curl_slist_free_all(raw);
            out.error = "out of memory";
            return out;
        }
        raw = next;
    }
    Slist headers(raw);

    curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // Only http and https, for the request and for every redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // The environment's proxy variables are not ours to follow.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Read for each transfer, so a test's own certificate authority holds for that test.
    if (auto ca = platform::env_text("ZELTO_CA_FILE"); ca && !ca->empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca->c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    // A server that trickles (a byte a second keeps the read time-out away) still ends.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    if (t.deadline.count() > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(t.deadline.count()));
    if (t.buffer_size > 0)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(t.buffer_size));
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &call);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &call);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &call);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const std::string method(t.method);
    Mime form;
    if (t.form) {
        form = build_form(h, *t.form);
        if (!form) {
            out.error = "out of memory";
            return out;
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (t.body) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.body->data());
        if (method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    out.aborted = call.aborted;
    out.body_started = call.body_started;
    // Nothing of this request's options may point at our stack once we return.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);

    if (rc == CURLE_OK && out.status >= 400)
        call.failed_status = out.status;
    if (call.failed_status >= 400) {
        out.status = call.failed_status;
        out.error = fmt::format("HTTP {}: {}", out.status, t.url);
        return out;
    }
    if (call.stalled) {
        out.error = fmt::format("Сервер не присылает данных дольше {} с: {}",
                                static_cast<double>(limits.read.count()) / 1000.0, t.url);
        return out;
    }
    if (rc != CURLE_OK) {
        out.error = transport_error(rc, errbuf, t.url);
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace net
