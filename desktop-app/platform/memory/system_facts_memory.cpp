/*
 * Holds an OS description and an optional computer name in memory, preset to Windows values and
 * "TEST-PC" until a setter replaces them. Every getter and setter locks the one mutex, so threads
 * always read or write a whole value.
 */
#include <utility>

#include <quorvanta/platform/memory/system_facts_memory.hpp>

namespace quorvanta::platform::memory {

MemorySystemFacts::MemorySystemFacts()
    : m_os{OsType::Windows, "Windows", "10.0.22631", OsVersion{10, 0, 22631}},
      m_computer_name("TEST-PC") {}

void MemorySystemFacts::set_os_description(OsDescription description) {
    std::lock_guard lock(m_mutex);
    m_os = std::move(description);
}

void MemorySystemFacts::set_computer_name(std::optional<std::string> name) {
    std::lock_guard lock(m_mutex);
    m_computer_name = std::move(name);
}

OsDescription MemorySystemFacts::os_description() const {
    std::lock_guard lock(m_mutex);
    return m_os;
}

std::optional<std::string> MemorySystemFacts::computer_name() const {
    std::lock_guard lock(m_mutex);
    return m_computer_name;
}

}  // namespace quorvanta::platform::memory
