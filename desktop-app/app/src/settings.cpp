/*
 * Supports the settings window. get_settings builds a SettingsView from the stored hotkey settings
 * and the community file, then adds the service's CAD record when signed in with a community, and
 * returns it as JSON. save_settings validates, writes the file, updates the in-memory settings and
 * registers the hotkeys again, reporting taken combinations as errors. open_settings_window
 * focuses an existing "settings" window or builds one that may load only program pages. The key
 * read and the registration run on blocking threads and are awaited.
 */
#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/core/hotkeys.hpp>
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/http.hpp>

namespace quorvanta::app {

namespace {

constexpr std::string_view k_settings_label = "settings";
constexpr std::string_view k_not_saved_text = "The settings could not be saved on this computer.";

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// --- JSON forms

nlohmann::ordered_json settings_view_to_json(const SettingsView& view) {
    // Statuses are written as an array of {id, text} objects in view order.
    nlohmann::ordered_json statuses = nlohmann::ordered_json::array();
    for (const auto& choice : view.statuses) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["id"] = choice.id;
        entry["text"] = choice.text;
        statuses.push_back(std::move(entry));
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["settings"] = core::settings_to_json(view.settings);
    // optional_text writes null for absent values, so every key is always present.
    json["community"] = optional_text(view.community);
    json["community_name"] = optional_text(view.community_name);
    json["signed_in"] = view.signed_in;
    json["reachable"] = view.reachable;
    json["unit"] = optional_text(view.unit);
    json["statuses"] = std::move(statuses);
    return json;
}

nlohmann::ordered_json save_result_to_json(const SaveResult& result) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["ok"] = result.ok;
    json["errors"] = result.errors;
    return json;
}

// --- the settings view

platform::Task<base::Result<core::CadInfo, ApiError>> fetch_cad(std::string key,
                                                                std::string community) {
    ApiQuery query{{"community", std::move(community)}};
    auto body = co_await get_api_body(std::move(key), "/api/desktop/cad", std::move(query));
    // An API error passes through unchanged, and a body that does not read as CadInfo is reported
    // as ApiError::Http.
    if (!body) {
        co_return base::Unexpected(body.error());
    }
    auto info = core::read_api_record<core::CadInfo>(*body);
    if (!info) {
        co_return base::Unexpected(ApiError::Http);
    }
    co_return std::move(info).value();
}

void apply_cad_info(SettingsView& view, const core::CadInfo& info) {
    // reachable is set only here, once a CAD record has arrived.
    view.reachable = true;
    if (info.community) {
        view.community_name = info.community->name;
    }
    // The unit's own kind, or every kind (the map keeps byte order) when there is no unit.
    using KindEntry = std::pair<const std::string, std::vector<core::StatusOption>>;
    std::vector<const KindEntry*> kinds;
    if (info.unit) {
        // A unit whose kind has no entry in statuses ends up with no choices.
        if (const auto found = info.statuses.find(info.unit->kind); found != info.statuses.end()) {
            kinds.push_back(&*found);
        }
    } else {
        for (const auto& entry : info.statuses) {
            kinds.push_back(&entry);
        }
    }
    // The suffix appears only when more than one kind is listed: code "10-8" with label
    // "Available" becomes "10-8 Available (Police)", and any kind other than "police" gets " (Fire
    // / EMS)".
    const bool with_suffix = kinds.size() > 1;
    for (const KindEntry* entry : kinds) {
        const std::string& kind = entry->first;
        for (const auto& option : entry->second) {
            // Trimming keeps an empty code or label from leaving a stray space: code "" with label
            // "Busy" becomes "Busy".
            std::string text(base::trim_text(option.code + " " + option.label));
            if (with_suffix) {
                text += kind == "police" ? " (Police)" : " (Fire / EMS)";
            }
            view.statuses.push_back(StatusChoice{option.id, std::move(text)});
        }
    }
    if (info.unit) {
        // A unit without a callsign is shown as "your unit".
        view.unit = info.unit->callsign.value_or("your unit");
    }
}

platform::Task<nlohmann::ordered_json> get_settings(platform::AppHandle app) {
    SettingsView view;
    view.settings = app.managed_state<HotkeyState>().settings.get();
    view.community = read_community_file(app);

    // A named handle: GCC 12 destroys a lambda temporary inside co_await twice.
    auto reading = platform::run_on_blocking_thread([app] { return read_device_key(app); });
    auto read = co_await platform::await_join(std::move(reading));
    std::optional<std::string> key;
    // Three layers are checked in turn: the join succeeded, the read succeeded and a key was
    // present.
    if (read && *read && **read) {
        key = std::move(***read);
    }
    view.signed_in = key.has_value();

    // Without a community no request is made, and a failed fetch leaves the view without CAD
    // details.
    if (key && view.community) {
        auto info = co_await fetch_cad(std::move(*key), *view.community);
        if (info) {
            apply_cad_info(view, *info);
        }
    }
    co_return settings_view_to_json(view);
}

// --- saving

std::string conflict_message(std::string_view combo) {
    std::string text(combo);
    text += " is already used by another program. Choose a different combination.";
    return text;
}

platform::Task<nlohmann::ordered_json> save_settings(platform::AppHandle app,
                                                     core::Settings settings) {
    const std::optional<std::string> community = read_community_file(app);
    // Validation comes before any write, so with errors nothing is saved or registered.
    std::vector<std::string> errors = core::validate(settings, community);
    if (!errors.empty()) {
        co_return save_result_to_json(SaveResult{false, std::move(errors)});
    }
    // The writer's own error text is replaced with the fixed message.
    if (!write_settings_file(app, settings)) {
        co_return save_result_to_json(SaveResult{false, {std::string(k_not_saved_text)}});
    }
    // The in-memory settings change only after the file was written, and before registration runs.
    app.managed_state<HotkeyState>().settings.set(std::move(settings));

    // A named handle: GCC 12 destroys a lambda temporary inside co_await twice.
    auto registering = platform::run_on_blocking_thread([app] { return reregister_hotkeys(app); });
    auto failed = co_await platform::await_join(std::move(registering));
    SaveResult result;
    // failed lists the combinations that could not be registered; if the join itself fails, no
    // errors are added and ok comes out true.
    if (failed) {
        for (const auto& combo : *failed) {
            result.errors.push_back(conflict_message(combo));
        }
    }
    // Settings stay saved even when some combinations conflict; ok only reports whether none did.
    result.ok = result.errors.empty();
    co_return save_result_to_json(result);
}

void test_alert(const platform::AppHandle& app) {
    notify(app, "Test alert",
           "This is how Quorvanta alerts look while another window is in front.");
}

// --- the window

bool settings_navigation_guard(std::string_view url, core::AppOrigins app_origins) {
    // Only program pages may load in the settings window.
    return core::is_app_url(url, app_origins);
}

base::Result<void, std::string> open_settings_window(const platform::AppHandle& app) {
    // An existing window is restored and focused instead of opening a second one.
    if (const auto window = app.find_window_by_label(k_settings_label)) {
        (void)app.post_window_message(*window, platform::window_message::Unminimize{});
        (void)app.post_window_message(*window, platform::window_message::SetFocus{});
        return {};
    }
    platform::WebviewWindowBuilder builder =
        platform::webview_window_builder(std::string(k_settings_label), "settings.html");
    builder.config.title = "Hotkeys and alerts - Quorvanta";
    // The window opens at 620 by 780 and can shrink to 480 by 520.
    builder.config.width = 620;
    builder.config.height = 780;
    builder.config.min_width = 480;
    builder.config.min_height = 520;
    builder
        .on_navigation_request([origins = app.page_origins()](std::string_view url) {
            return settings_navigation_guard(url, origins);
        })
        .on_new_window_request([](std::string_view) { return false; })
        // A page that was capturing when its window closed cannot say that it stopped.
        .on_closed([app = platform::clone_app_handle(app)](const platform::Window&) {
            set_hotkey_capture(app, false);
        });
    auto built = app.build_webview_window(std::move(builder));
    if (!built) {
        // Only the error's message text is passed back.
        return base::Unexpected(built.error().message);
    }
    return {};
}

}  // namespace quorvanta::app
