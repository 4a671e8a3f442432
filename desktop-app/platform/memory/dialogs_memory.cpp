/*
 * Stands in for message dialogs in tests. Each shown dialog is recorded, then either answered at
 * once from a scripted queue or kept open until answer_oldest. Answer handlers never run on the
 * caller's thread: answer_locked starts a std::thread for each one and keeps it in m_handlers.
 * wait_for_handlers joins those threads, and the destructor calls it so no handler outlives the
 * object. wait_for_shown blocks on m_changed, which is notified each time a dialog is shown.
 */
#include <utility>

#include <quorvanta/platform/memory/dialogs_memory.hpp>

namespace quorvanta::platform::memory {

MemoryMessageDialogs::~MemoryMessageDialogs() {
    wait_for_handlers();
}

void MemoryMessageDialogs::script_answers(std::deque<bool> answers) {
    std::lock_guard lock(m_mutex);
    m_script = std::move(answers);
}

// Open dialogs are answered first-in first-out. Returns false when none is open.
bool MemoryMessageDialogs::answer_oldest(bool accepted) {
    std::lock_guard lock(m_mutex);
    if (m_open.empty()) {
        return false;
    }
    DialogAnswerHandler handler = std::move(m_open.front());
    m_open.pop_front();
    answer_locked(std::move(handler), accepted);
    return true;
}

std::vector<MessageDialog> MemoryMessageDialogs::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::size_t MemoryMessageDialogs::open_count() const {
    std::lock_guard lock(m_mutex);
    return m_open.size();
}

// Counts every dialog shown so far, answered or not. Returns false if fewer than count were shown
// before the timeout.
bool MemoryMessageDialogs::wait_for_shown(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_shown.size() >= count; });
}

void MemoryMessageDialogs::wait_for_handlers() {
    // A handler may show another dialog and so start another thread: drain until none is left.
    for (;;) {
        // The list is swapped out under the lock, so handlers that show more dialogs can add
        // threads while these are joined without deadlocking.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_handlers);
        }
        if (threads.empty()) {
            return;
        }
        for (auto& thread : threads) {
            // A thread cannot join itself (join would throw), so it is detached instead.
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();  // a handler waiting for itself
            } else {
                thread.join();
            }
        }
    }
}

void MemoryMessageDialogs::show_message_dialog_impl(MessageDialog dialog,
                                                    DialogAnswerHandler on_answer) {
    {
        std::lock_guard lock(m_mutex);
        m_shown.push_back(std::move(dialog));
        if (!m_script.empty()) {
            const bool accepted = m_script.front();
            m_script.pop_front();
            answer_locked(std::move(on_answer), accepted);
        } else {
            m_open.push_back(std::move(on_answer));
        }
    }
    m_changed.notify_all();
}

// m_mutex must be held. An empty handler is dropped, so the dialog counts as answered and no
// thread is started.
void MemoryMessageDialogs::answer_locked(DialogAnswerHandler handler, bool accepted) {
    if (!handler) {
        return;
    }
    m_handlers.emplace_back([handler = std::move(handler), accepted] { handler(accepted); });
}

}  // namespace quorvanta::platform::memory
