#pragma once

// The window-state service: size, position and maximized state of each window, by
// label, in a JSON file in the configuration folder; saved as windows change and
// close, restored when a window of that label is built.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform {

// Which parts of the state are saved and restored.
enum StateFlags : std::uint32_t {
    k_state_size = 1,
    k_state_position = 2,
    k_state_maximized = 4,
    k_state_visible = 8,
    k_state_decorations = 16,
    k_state_fullscreen = 32,
    k_state_all = 63,
};

inline constexpr std::string_view k_window_state_file = ".window-state.json";

// Logical pixels; the position is the outer frame's top-left corner.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A saved position that lies on no monitor (less than a grip of the window's top strip
// visible) is moved to the centre of the first monitor, shrunk to fit it.
[[nodiscard]] WindowGeometry bring_on_screen(WindowGeometry geometry,
                                             std::span<const ScreenRect> monitors);

// Where a window opens.
struct WindowPlacement {
    WindowGeometry geometry;
    bool place = false;   // moved to the geometry's position
    bool center = false;  // otherwise centred on screen, or else placed by the system
};

// The entry's size, position and maximized state, with the parts of the saved state that
// `flags` restore; a restored position is brought on screen among `monitors`.
[[nodiscard]] WindowPlacement initial_placement(const WindowConfig& config,
                                                const std::optional<WindowGeometry>& saved,
                                                std::uint32_t flags,
                                                std::span<const ScreenRect> monitors);

// The saved states, by label. Thread-safe.
class WindowStateStore {
  public:
    WindowStateStore(std::filesystem::path file, std::uint32_t flags);

    // Reads the file; a missing or unreadable file, or entries that do not read, count as
    // no saved state.
    void load();
    // Writes the file atomically (temporary file, then rename).
    ShellResult<void> save() const;

    [[nodiscard]] std::optional<WindowGeometry> saved(const std::string& label) const;
    void update(const std::string& label, const WindowGeometry& geometry);

    [[nodiscard]] std::uint32_t flags() const noexcept { return m_flags; }
    [[nodiscard]] const std::filesystem::path& file() const noexcept { return m_file; }

  private:
    std::filesystem::path m_file;
    std::uint32_t m_flags;
    mutable std::mutex m_mutex;
    std::map<std::string, WindowGeometry> m_states;
};

struct WindowStateOptions {
    std::uint32_t flags = k_state_all;
    std::string file_name = std::string(k_window_state_file);
};

// Registers a WindowStateStore as managed state; the backends consult it.
[[nodiscard]] std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options = {});

}  // namespace quorvanta::platform
