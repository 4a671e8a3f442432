#pragma once

// The single-instance service (a second start hands its arguments and working folder
// to the running instance and exits) and the deep-link service (links of the configured
// schemes given to a second start become the deep-link event).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform {

// Runs on the event-loop thread of the running instance. `arguments` is the new process's
// command line, program path first.
using SecondInstanceCallback = std::function<void(
    AppHandle& app, const std::vector<std::string>& arguments, const std::string& cwd)>;

inline constexpr std::string_view k_single_instance_plugin = "single-instance";

// Managed state of the single-instance service.
struct SingleInstanceState {
    SecondInstanceCallback on_second_instance;
};

[[nodiscard]] std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback);

// The deep-link event; its payload is a JSON array of the URL texts.
inline constexpr std::string_view k_deep_link_event = "deep-link://new-url";

// The link of an argument list: exactly two entries whose second parses as a URL with
// one of the schemes (compared ASCII-case-insensitively).
[[nodiscard]] std::optional<std::string> deep_link_from_arguments(
    std::span<const std::string> arguments, std::span<const std::string> schemes);

// Managed state of the deep-link service.
class DeepLinkState {
  public:
    explicit DeepLinkState(std::vector<std::string> schemes);

    // Emits the deep-link event when the arguments carry one link; returns whether it did.
    bool handle_cli_deep_links(const AppHandle& app, std::span<const std::string> arguments);
    // The link the first instance was started with, if any (recorded, never emitted).
    [[nodiscard]] std::optional<std::vector<std::string>> get_current() const;
    void record_start_arguments(std::span<const std::string> arguments);

    [[nodiscard]] const std::vector<std::string>& schemes() const noexcept { return m_schemes; }

  private:
    std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::string>> m_current;
};

[[nodiscard]] std::unique_ptr<Plugin> deep_link_plugin(std::vector<std::string> schemes);

}  // namespace quorvanta::platform
