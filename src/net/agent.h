#pragma once
// The process-wide HTTP client on libcurl. Internal to net: the operations in http.h and
// download.h are what other modules use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace net {

struct Transfer {
    std::string_view method = "GET";
    std::string_view url; // as the caller knows it; endpoint overrides apply just before sending
    std::vector<std::string> headers; // "Name: value"
    const std::string *body = nullptr;
    const std::vector<MimePart> *form = nullptr; // a multipart body, built by libcurl
    std::chrono::milliseconds deadline{0};       // whole exchange; 0 = none
    size_t buffer_size = 0;                      // receive buffer; 0 = the client's default
    bool keep_error_body = false;                // an error answer's body goes to on_data too
    // Each chunk of the final answer's body; answering false aborts the transfer.
    std::function<bool(std::string_view)> on_data;
    // Once, before the first chunk: the final answer's announced length, 0 when unknown.
    std::function<void(uint64_t)> on_length = nullptr;
};

struct Outcome {
    bool ok = false;           // complete answer with a status below 400
    long status = 0;           // final status, 0 when none arrived
    bool aborted = false;      // on_data answered false
    bool body_started = false; // on_data received at least one chunk
    std::string error;         // the client's text when !ok
};

class HttpAgent {
  public:
    // Built on first use, by whichever thread comes first; never rebuilt.
    static HttpAgent &instance();
    Outcome perform(const Transfer &t);

  private:
    HttpAgent();
    struct Shared;
    Shared *shared_; // lives for the whole process
};

} // namespace net
