// The single-instance and deep-link services' shared half.

#include <algorithm>

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/platform/deep_link.hpp>

namespace quorvanta::platform {

// A link is taken only when the process got exactly one argument after its name, that argument
// parses as a URL, and its scheme matches a configured one. The argument comes back unchanged, and
// an empty scheme list never yields a link.
std::optional<std::string> deep_link_from_arguments(std::span<const std::string> arguments,
                                                    std::span<const std::string> schemes) {
    if (arguments.size() != 2) {
        return std::nullopt;
    }
    const std::optional<base::Url> url = base::parse_url(arguments[1]);
    if (!url) {
        return std::nullopt;
    }
    const std::string_view scheme = base::url_scheme(*url);  // lower-case
    // Configured schemes are lowered before the comparison, so a configured "Example" matches
    // "example:open".
    const bool configured = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
        return base::ascii_lower(s) == scheme;
    });
    if (!configured) {
        return std::nullopt;
    }
    return arguments[1];
}

DeepLinkState::DeepLinkState(std::vector<std::string> schemes) : m_schemes(std::move(schemes)) {}

// Replaces the current link with the one found, then emits the deep-link event outside the lock.
// It returns false, with nothing changed or emitted, when the arguments hold no link.
bool DeepLinkState::handle_cli_deep_links(const AppHandle& app,
                                          std::span<const std::string> arguments) {
    const std::optional<std::string> link = deep_link_from_arguments(arguments, m_schemes);
    if (!link) {
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_current = std::vector<std::string>{*link};
    }
    app.emit_event(k_deep_link_event, nlohmann::json::array({*link}));
    return true;
}

std::optional<std::vector<std::string>> DeepLinkState::get_current() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

// Records the link from the start arguments without an event, so get_current reports the link the
// app was launched with; arguments without a link leave the current value as it was.
void DeepLinkState::record_start_arguments(std::span<const std::string> arguments) {
    if (std::optional<std::string> link = deep_link_from_arguments(arguments, m_schemes)) {
        std::lock_guard lock(m_mutex);
        m_current = std::vector<std::string>{std::move(*link)};
    }
}

namespace {

class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(SecondInstanceCallback callback)
        : m_callback(std::move(callback)) {}

    std::string_view name() const override { return k_single_instance_plugin; }

    ShellResult<void> setup(AppHandle& app) override {
        // The callback moves into the managed state, so the plugin keeps no copy after setup.
        app.manage<SingleInstanceState>(SingleInstanceState{std::move(m_callback)});
        return {};
    }

  private:
    SecondInstanceCallback m_callback;
};

class DeepLinkPlugin final : public Plugin {
  public:
    explicit DeepLinkPlugin(std::vector<std::string> schemes) : m_schemes(std::move(schemes)) {}

    std::string_view name() const override { return "deep-link"; }

    ShellResult<void> setup(AppHandle& app) override {
        // The schemes move into the managed state, which then records the start arguments from the
        // app context.
        DeepLinkState& state = app.manage<DeepLinkState>(std::move(m_schemes));
        state.record_start_arguments(app.context().arguments);
        return {};
    }

  private:
    std::vector<std::string> m_schemes;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
    return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

std::unique_ptr<Plugin> deep_link_plugin(std::vector<std::string> schemes) {
    return std::make_unique<DeepLinkPlugin>(std::move(schemes));
}

}  // namespace quorvanta::platform
