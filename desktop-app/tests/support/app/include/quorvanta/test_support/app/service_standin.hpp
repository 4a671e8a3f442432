#pragma once

// One loopback stand-in of the service per test process. The program's shared HTTP
// client is built once, so the stand-in's CA and the connect-to overrides for the
// release host names are installed before the first API call and kept to the end.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/test_support/https_standin.hpp>

namespace quorvanta::app::testing {

inline test_support::HttpsStandin& service_standin() {
    static const std::unique_ptr<test_support::HttpsStandin> standin = [] {
        auto started = test_support::HttpsStandin::start();
        if (!started) {
            std::fprintf(stderr, "stand-in did not start: %s\n", started.error().c_str());
            std::abort();
        }
        platform::HttpTestOverrides overrides;
        overrides.ca_files = {(*started)->ca_file()};
        overrides.connect_to = (*started)->connect_to();
        platform::set_http_test_overrides(std::move(overrides));
        return std::move(*started);
    }();
    return *standin;
}

// The requests a test caused: those recorded after it took its mark.
class RequestLog {
  public:
    RequestLog() : m_start(service_standin().requests().size()) {}
    std::vector<test_support::RecordedRequest> requests() const {
        auto all = service_standin().requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(m_start), all.end()};
    }
    std::vector<test_support::RecordedRequest> requests(const std::string& path) const {
        std::vector<test_support::RecordedRequest> matching;
        for (auto& request : requests()) {
            if (request.path == path) {
                matching.push_back(std::move(request));
            }
        }
        return matching;
    }

  private:
    std::size_t m_start;
};

// Runs a task to its end on the manual runtime.
template <typename T>
T run_to_end(platform::memory::ManualRuntime& runtime, platform::Task<T> task) {
    auto handle = runtime.spawn_task(std::move(task));
    runtime.run_until_idle();
    auto outcome = handle.try_take();
    if (!outcome || !*outcome) {
        ADD_FAILURE() << "the task did not finish";
        std::abort();
    }
    return std::move(**outcome);
}

}  // namespace quorvanta::app::testing
