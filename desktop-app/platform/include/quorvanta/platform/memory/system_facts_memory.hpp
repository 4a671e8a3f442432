#pragma once

// In-memory system facts for tests, with settable values.

#include <mutex>
#include <optional>
#include <string>

#include <quorvanta/platform/system_facts.hpp>

namespace quorvanta::platform::memory {

class MemorySystemFacts final : public SystemFacts {
  public:
    // Defaults: Windows 10.0.22631 on a computer named "TEST-PC".
    MemorySystemFacts();

    void set_os_description(OsDescription description);
    void set_computer_name(std::optional<std::string> name);

    OsDescription os_description() const override;
    std::optional<std::string> computer_name() const override;

  private:
    mutable std::mutex m_mutex;
    OsDescription m_os;
    std::optional<std::string> m_computer_name;
};

}  // namespace quorvanta::platform::memory
