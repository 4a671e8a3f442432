// The window-state file and the rule that brings a saved window back on screen.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include <quorvanta/platform/file_replace.hpp>
#include <quorvanta/platform/window_state.hpp>

namespace quorvanta::platform {

namespace {

// How much of the window's top strip (where its title bar is) must lie on a monitor for
// the user to be able to grab it.
constexpr int k_strip_height = 32;
// The title strip must show a grab area this wide and tall on one monitor; a smaller window needs
// only its own width or height.
constexpr int k_grip_width = 64;
constexpr int k_grip_height = 16;

// Intersects the monitor with the window's top strip, which is at most 32 px of its height. A
// window at x 1900, width 800, on a monitor spanning 0 to 1920 overlaps 20 px, under 64, so it is
// not reachable there.
bool strip_reachable(const WindowGeometry& window, const ScreenRect& monitor) {
    const int left = std::max(window.x, monitor.x);
    const int right = std::min(window.x + window.width, monitor.x + monitor.width);
    const int top = std::max(window.y, monitor.y);
    const int bottom =
        std::min(window.y + std::min(window.height, k_strip_height), monitor.y + monitor.height);
    return right - left >= std::min(k_grip_width, window.width) &&
           bottom - top >= std::min(k_grip_height, window.height);
}

// The entry must be an object with integer x, y, width and height within ±1,000,000 and a positive
// size, and maximized, if present, must be a boolean. Any failure drops the whole entry, and the
// bound keeps x plus width inside int.
std::optional<WindowGeometry> read_geometry(const nlohmann::json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    WindowGeometry geometry;
    const auto read_int = [&](const char* key, int& out) {
        const auto found = entry.find(key);
        if (found == entry.end() || !found->is_number_integer()) {
            return false;
        }
        const auto value = found->get<long long>();
        if (value < -1'000'000 || value > 1'000'000) {
            return false;
        }
        out = static_cast<int>(value);
        return true;
    };
    if (!read_int("x", geometry.x) || !read_int("y", geometry.y) ||
        !read_int("width", geometry.width) || !read_int("height", geometry.height) ||
        geometry.width <= 0 || geometry.height <= 0) {
        return std::nullopt;
    }
    const auto maximized = entry.find("maximized");
    if (maximized != entry.end()) {
        if (!maximized->is_boolean()) {
            return std::nullopt;
        }
        geometry.maximized = maximized->get<bool>();
    }
    return geometry;
}

}  // namespace

// Returns the geometry unchanged when there are no monitors or any monitor shows its grab area.
// Otherwise it shrinks the window to the first monitor and centres it there: a 2000x900 window on
// a 1920x1080 monitor at 0,0 becomes 1920 wide at x 0, y 90.
WindowGeometry bring_on_screen(WindowGeometry geometry, std::span<const ScreenRect> monitors) {
    if (monitors.empty()) {
        return geometry;
    }
    for (const ScreenRect& monitor : monitors) {
        if (strip_reachable(geometry, monitor)) {
            return geometry;
        }
    }
    const ScreenRect& primary = monitors.front();
    geometry.width = std::min(geometry.width, primary.width);
    geometry.height = std::min(geometry.height, primary.height);
    geometry.x = primary.x + (primary.width - geometry.width) / 2;
    geometry.y = primary.y + (primary.height - geometry.height) / 2;
    return geometry;
}

WindowPlacement initial_placement(const WindowConfig& config,
                                  const std::optional<WindowGeometry>& saved, std::uint32_t flags,
                                  std::span<const ScreenRect> monitors) {
    // Starts from the config; an explicit place needs both x and y, and centring comes from the
    // config as given.
    WindowPlacement placement{WindowGeometry{0, 0, static_cast<int>(config.width),
                                             static_cast<int>(config.height), config.maximized},
                              config.x.has_value() && config.y.has_value(), config.center};
    WindowGeometry& geometry = placement.geometry;
    if (placement.place) {
        geometry.x = static_cast<int>(*config.x);
        geometry.y = static_cast<int>(*config.y);
    }
    if (!saved) {
        return placement;
    }
    // Each flag bit chooses one saved property; without a saved entry the config decides alone.
    if ((flags & k_state_size) != 0) {
        geometry.width = saved->width;
        geometry.height = saved->height;
    }
    if ((flags & k_state_position) != 0) {
        // Checked with the size chosen so far, which is the config size unless the size flag is
        // set. The saved position then turns on placement and turns off centring, so centring
        // cannot move it.
        const WindowGeometry on_screen = bring_on_screen(
            WindowGeometry{saved->x, saved->y, geometry.width, geometry.height, false}, monitors);
        geometry.x = on_screen.x;
        geometry.y = on_screen.y;
        geometry.width = on_screen.width;
        geometry.height = on_screen.height;
        placement.place = true;
        placement.center = false;
    }
    // Maximized is taken from the saved entry here, not passed through bring_on_screen.
    if ((flags & k_state_maximized) != 0) {
        geometry.maximized = saved->maximized;
    }
    return placement;
}

WindowStateStore::WindowStateStore(std::filesystem::path file, std::uint32_t flags)
    : m_file(std::move(file)), m_flags(flags) {}

// Parses without exceptions, so broken JSON or a non-object file gives an empty map. Bad entries
// are skipped one by one. The map is built outside the lock and swapped in, so a missing file also
// clears earlier states.
void WindowStateStore::load() {
    std::map<std::string, WindowGeometry> states;
    // A regular file only: a named pipe in its place would block the start-up.
    if (const auto text = read_regular_file(m_file)) {
        const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
        if (document.is_object()) {
            for (const auto& [label, entry] : document.items()) {
                if (auto geometry = read_geometry(entry)) {
                    states.emplace(label, *geometry);
                }
            }
        }
    }
    std::lock_guard lock(m_mutex);
    m_states = std::move(states);
}

// Takes a snapshot under the lock and does file I/O after releasing it. The replace handler writes
// invalid UTF-8 in labels as replacement characters instead of throwing.
ShellResult<void> WindowStateStore::save() const {
    nlohmann::json document = nlohmann::json::object();
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [label, geometry] : m_states) {
            document[label] = {{"x", geometry.x},
                               {"y", geometry.y},
                               {"width", geometry.width},
                               {"height", geometry.height},
                               {"maximized", geometry.maximized}};
        }
    }
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    if (error) {
        return base::Unexpected(
            ShellError{"cannot create " + m_file.parent_path().string() + ": " + error.message()});
    }
    auto replaced = replace_file(
        m_file, document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
    if (!replaced) {
        return base::Unexpected(ShellError{std::move(replaced).error()});
    }
    return {};
}

// Returns a copy, so the caller holds no reference into the locked map.
std::optional<WindowGeometry> WindowStateStore::saved(const std::string& label) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_states.find(label);
    if (found == m_states.end()) {
        return std::nullopt;
    }
    return found->second;
}

void WindowStateStore::update(const std::string& label, const WindowGeometry& geometry) {
    // Non-positive sizes are ignored, the same entries read_geometry would reject, so every stored
    // state can be loaded back.
    if (geometry.width <= 0 || geometry.height <= 0) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_states[label] = geometry;
}

namespace {

class WindowStatePlugin final : public Plugin {
  public:
    explicit WindowStatePlugin(WindowStateOptions options) : m_options(std::move(options)) {}

    std::string_view name() const override { return "window-state"; }

    // Fails if the user config folder cannot be found. The store's file sits in that folder, and
    // load runs before setup returns.
    ShellResult<void> setup(AppHandle& app) override {
        ShellResult<std::filesystem::path> folder = app.user_config_folder();
        if (!folder) {
            return base::Unexpected(std::move(folder).error());
        }
        WindowStateStore& store =
            app.manage<WindowStateStore>(*folder / m_options.file_name, m_options.flags);
        store.load();
        return {};
    }

  private:
    WindowStateOptions m_options;
};

}  // namespace

// Each call makes a new plugin that owns its copy of the options.
std::unique_ptr<Plugin> window_state_plugin(WindowStateOptions options) {
    return std::make_unique<WindowStatePlugin>(std::move(options));
}

}  // namespace quorvanta::platform
