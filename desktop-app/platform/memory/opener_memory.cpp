/*
 * Records opened URLs in memory for tests instead of opening them. fail_with injects an error that
 * every open returns until it is cleared. wait_for_opened blocks until enough URLs are recorded or
 * the timeout passes.
 */
#include <quorvanta/platform/memory/opener_memory.hpp>

namespace quorvanta::platform::memory {

void MemoryOpener::fail_with(std::optional<OpenerError> error) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(error);
}

std::vector<std::string> MemoryOpener::opened() const {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

// The test is "at least count", so URLs opened earlier in the test count toward it.
bool MemoryOpener::wait_for_opened(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_opened.size() >= count; });
}

base::Result<void, OpenerError> MemoryOpener::open_url_impl(const std::string& url) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failure) {
            return base::Unexpected(*m_failure);
        }
        m_opened.push_back(url);
    }
    m_changed.notify_all();
    return {};
}

}  // namespace quorvanta::platform::memory
