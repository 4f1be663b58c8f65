#pragma once
// net::run_pool: a fixed set of workers pulling items by an atomic index.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace net {

template <typename T>
util::Status run_pool(const std::vector<T> &items, size_t limit,
                      const std::function<util::Status(const T &)> &work) {
    if (items.empty())
        return {};
    std::atomic<size_t> next{0};
    std::mutex error_mu;
    std::optional<std::string> error;

    auto failed = [&] {
        std::lock_guard lk(error_mu);
        return error.has_value();
    };
    auto keep_first = [&](std::string message) {
        std::lock_guard lk(error_mu);
        if (!error)
            error = std::move(message);
    };
    auto worker = [&] {
        while (!failed()) {
            size_t i = next.fetch_add(1);
            if (i >= items.size())
                return;
            // An exception ends only this item, as its message; the pool itself keeps going.
            try {
                util::Status s = work(items[i]);
                if (!s)
                    keep_first(s.error());
            } catch (const std::exception &e) {
                keep_first(e.what());
            } catch (...) {
                keep_first("Неизвестная ошибка загрузки");
            }
        }
    };

    const size_t count = std::min(items.size(), std::max<size_t>(limit, 1));
    {
        std::vector<std::jthread> workers;
        workers.reserve(count);
        for (size_t k = 0; k < count; ++k) {
            try {
                workers.emplace_back(worker);
            } catch (const std::system_error &) {
                break; // out of threads: the ones already running share the items
            }
        }
        if (workers.empty())
            worker();
    } // every worker is joined here
    if (error)
        return util::err(*error);
    return {};
}

} // namespace net
