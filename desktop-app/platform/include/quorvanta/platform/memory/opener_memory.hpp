#pragma once

// In-memory opener for tests: records the addresses instead of starting a browser.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/platform/opener.hpp>

namespace quorvanta::platform::memory {

class MemoryOpener final : public Opener {
  public:
    // Every later open fails with this error (and records nothing) until cleared.
    void fail_with(std::optional<OpenerError> error);

    std::vector<std::string> opened() const;
    bool wait_for_opened(std::size_t count, std::chrono::milliseconds timeout) const;

  protected:
    base::Result<void, OpenerError> open_url_impl(const std::string& url) override;

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_opened;
    std::optional<OpenerError> m_failure;
};

}  // namespace quorvanta::platform::memory
