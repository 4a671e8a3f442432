#pragma once

// Helpers shared by the desktop program's benchmarks.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <quorvanta/test_support/https_standin.hpp>

namespace quorvanta::app::bench {

using Clock = std::chrono::steady_clock;

// Outside the virtual desktop, starts this program again inside it with the same
// arguments and never returns; inside it (QUORVANTA_VD_DIR set) returns true at once.
// False when the virtual desktop could not be started.
bool run_inside_virtual_desktop(const char* script, int argc, char** argv);

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
  public:
    explicit TempFolder(std::string_view prefix);
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

struct Spread {
    std::size_t count = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};
// Nearest-rank percentiles; all zero for no values.
Spread spread_of(std::vector<double> values);

// Waits until the stand-in has recorded a request for `method` and `path` beyond the
// first `seen` ones, and gives the instant it woke for it; `seen` moves past every
// request looked at. None when `timeout` passed first (zero: looks once).
std::optional<Clock::time_point> wait_for_request(const test_support::HttpsStandin& standin,
                                                  std::string_view method, std::string_view path,
                                                  std::size_t& seen,
                                                  std::chrono::milliseconds timeout);

}  // namespace quorvanta::app::bench
