#include "bench_support.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace quorvanta::app::bench {

bool run_inside_virtual_desktop(const char* script, int argc, char** argv) {
    if (std::getenv("QUORVANTA_VD_DIR") != nullptr) {
        return true;
    }
    std::error_code error;
    // Resolves this executable's own path, so the desktop script can start the program again.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "cannot find this program: %s\n", error.message().c_str());
        return false;
    }
    // Builds the command line "bash <script> <this program> <original arguments…>".
    std::vector<std::string> words = {"bash", script, self.string()};
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    std::vector<char*> pointers;
    for (auto& word : words) {
        // The pointers point into `words`, which stays alive until execvp replaces the process.
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    // Output still buffered would be lost when the process image is replaced.
    std::fflush(stdout);
    execvp("bash", pointers.data());
    // Reached only if execvp failed.
    std::perror("cannot start the virtual desktop");
    return false;
}

TempFolder::TempFolder(std::string_view prefix) {
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             (std::string(prefix) + "-" + std::to_string(random()));
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

Spread spread_of(std::vector<double> values) {
    Spread spread;
    spread.count = values.size();
    if (values.empty()) {
        return spread;
    }
    // `values` is a copy, so sorting here leaves the caller's data untouched.
    std::sort(values.begin(), values.end());
    const auto rank = [&](double fraction) {
        const auto index =
            static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
    };
    spread.p50 = rank(0.50);
    spread.p99 = rank(0.99);
    spread.max = values.back();
    return spread;
}

std::optional<Clock::time_point> wait_for_request(const test_support::HttpsStandin& standin,
                                                  std::string_view method, std::string_view path,
                                                  std::size_t& seen,
                                                  std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0));
        // `left` is clamped at zero, so a deadline that has passed still checks once for requests
        // beyond `seen`.
        if (!standin.wait_for_requests(seen + 1, left)) {
            return std::nullopt;
        }
        // Taken before the log is copied: the copy is not the request's time.
        const Clock::time_point woke = Clock::now();
        const auto requests = standin.requests();
        bool found = false;
        // Every new entry is scanned even after a match, so `seen` can move past all of them.
        for (std::size_t i = seen; i < requests.size(); ++i) {
            found = found || (requests[i].method == method && requests[i].path == path);
        }
        seen = requests.size();
        if (found) {
            return woke;
        }
    }
}

}  // namespace quorvanta::app::bench
