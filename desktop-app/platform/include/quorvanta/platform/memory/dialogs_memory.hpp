#pragma once

// In-memory message dialogs for tests: dialogs are recorded and answered from a script
// or by the test; each answer handler runs on a thread of its own, as with real dialogs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <quorvanta/platform/dialogs.hpp>

namespace quorvanta::platform::memory {

class MemoryMessageDialogs final : public MessageDialogs {
  public:
    MemoryMessageDialogs() = default;
    // Joins the handler threads that are still running.
    ~MemoryMessageDialogs() override;

    // Answers for the next dialogs, in order; a dialog shown with no scripted answer left
    // stays open until answer_oldest.
    void script_answers(std::deque<bool> answers);

    // Answers the oldest open dialog; false when none is open.
    bool answer_oldest(bool accepted);

    std::vector<MessageDialog> shown() const;
    std::size_t open_count() const;
    bool wait_for_shown(std::size_t count, std::chrono::milliseconds timeout) const;
    // Joins every handler thread started so far, including those started meanwhile.
    void wait_for_handlers();

  protected:
    void show_message_dialog_impl(MessageDialog dialog, DialogAnswerHandler on_answer) override;

  private:
    void answer_locked(DialogAnswerHandler handler, bool accepted);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<MessageDialog> m_shown;
    std::deque<bool> m_script;
    std::deque<DialogAnswerHandler> m_open;
    std::vector<std::thread> m_handlers;
};

}  // namespace quorvanta::platform::memory
