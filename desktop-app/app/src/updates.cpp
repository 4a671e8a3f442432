/*
 * Runs update checks and installs for the app. Checks at startup and from the About dialog first
 * pass the shared UpdateGate through begin_startup_check or begin_interactive_check; a detached
 * task then fetches through an Updater and hands the outcome to finish_check, whose report may
 * hold a stderr line, a message and an offer. Accepting the offer goes through accept_offer and
 * starts install_update, which downloads the package, prepares it with the configured public key
 * and, for an AppImage, replaces the running file, restarting when finish_install asks.
 * updater_for_app builds a new Updater with its own HTTP client for each check or install, with
 * timeouts chosen by the use.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/updates.hpp>
#include <quorvanta/base/semver.hpp>
#include <quorvanta/core/updates/installer.hpp>
#include <quorvanta/core/updates/update_texts.hpp>
#include <quorvanta/platform/file_replace.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/test_hooks.hpp>

namespace quorvanta::app {

namespace updates = core::updates;
using platform::AppHandle;
using platform::Task;

namespace {

// The newline is added before one fputs, and the stream is flushed so the line shows at once.
void print_error_line(const std::string& line) {
    std::string text = line + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Wraps the described HTTP error as a Transport-kind update error.
UpdateError transport_error(const platform::HttpError& error) {
    return {updates::UpdateErrorKind::Transport, platform::describe_http_error(error)};
}

// The updater's settings as configured. A test build lets a test that starts the program
// hand it a throwaway release key (platform/test_hooks.hpp), which replaces the key.
base::Json updater_plugins(const AppConfig& config) {
    // Works on a copy, so config.plugins is never changed; the key is swapped only when a test key
    // exists and both plugins and its "updater" entry are objects, otherwise the settings pass
    // through as configured.
    base::Json plugins = config.plugins;
    if (auto key = platform::updater_test_public_key(); key && plugins.is_object()) {
        if (auto updater = plugins.find("updater");
            updater != plugins.end() && updater->is_object()) {
            (*updater)["pubkey"] = std::move(*key);
        }
    }
    return plugins;
}

}  // namespace

// Goes through updater_plugins, as updater_for_app does, so a test key counts the same way in both
// places.
bool updates_configured(const AppConfig& config) {
    return updates::updates_configured(updater_plugins(config));
}

// Function-local static: one gate for the whole process, made on first use and shared by startup
// checks, interactive checks and installs.
updates::UpdateGate& update_check_running() {
    static updates::UpdateGate gate;
    return gate;
}

// ---------------------------------------------------------------------------------------
// Checks and dialogs

void check_updates_at_start(const AppHandle& app) {
    // When begin_startup_check returns false, no task starts and nothing is shown.
    if (!updates::begin_startup_check(updates_configured(app_context(app).config),
                                      update_check_running())) {
        return;
    }
    platform::detach_task(platform::spawn_task(check_updates_silently_task(clone_app_handle(app))));
}

// Silent check: only the error line and an offer come out; report.message is never shown here.
Task<void> check_updates_silently_task(AppHandle app) {
    UpdateOutcome outcome = co_await fetch_update(app);
    updates::CheckReport report = updates::finish_check(updates::CheckKind::Silent,
                                                        std::move(outcome), update_check_running());
    if (report.error_line) {
        print_error_line(*report.error_line);
    }
    if (report.offer) {
        offer_update(app, std::move(*report.offer));
    }
}

void show_about_dialog(const AppHandle& app) {
    const AppContext& context = app_context(app);
    platform::MessageDialog dialog = platform::message_dialog(
        updates::about_message(base::format_version(context.package.version)));
    dialog.title = std::string(updates::k_about_title);
    dialog.accept_label = std::string(updates::k_about_check_button);
    dialog.reject_label = std::string(updates::k_about_close_button);
    platform_services(app).dialogs->show_message_dialog(
        std::move(dialog), [handle = clone_app_handle(app)](bool accepted) mutable {
            on_about_answer(std::move(handle), accepted);
        });
}

// Only the accept button starts a check; closing does nothing.
void on_about_answer(AppHandle app, bool accepted) {
    if (accepted) {
        check_updates_interactive(app);
    }
}

void check_updates_interactive(const AppHandle& app) {
    updates::InteractiveStart start = updates::begin_interactive_check(
        updates_configured(app_context(app).config), update_check_running());
    // A message from interactive_start_message means no check runs; the user sees that text and no
    // task is spawned.
    if (auto message = updates::interactive_start_message(start)) {
        show_message(app, *message);
        return;
    }
    platform::detach_task(platform::spawn_task(check_updates_task(clone_app_handle(app))));
}

// Same flow as the silent task, except that report.message is also shown to the user.
Task<void> check_updates_task(AppHandle app) {
    UpdateOutcome outcome = co_await fetch_update(app);
    updates::CheckReport report = updates::finish_check(updates::CheckKind::Interactive,
                                                        std::move(outcome), update_check_running());
    if (report.error_line) {
        print_error_line(*report.error_line);
    }
    if (report.message) {
        show_message(app, *report.message);
    }
    if (report.offer) {
        offer_update(app, std::move(*report.offer));
    }
}

void offer_update(const AppHandle& app, UpdateRecord record) {
    platform::MessageDialog dialog =
        platform::message_dialog(updates::offer_message(record.version, record.current_version));
    dialog.title = std::string(updates::k_offer_title);
    dialog.accept_label = std::string(updates::k_offer_install_button);
    dialog.reject_label = std::string(updates::k_offer_later_button);
    platform_services(app).dialogs->show_message_dialog(
        std::move(dialog),
        [handle = clone_app_handle(app), offered = std::move(record)](bool accepted) mutable {
            on_update_answer(std::move(handle), std::move(offered), accepted);
        });
}

void on_update_answer(AppHandle app, UpdateRecord record, bool accepted) {
    // When accept_offer returns false for this answer and the gate, nothing is installed.
    if (!updates::accept_offer(accepted, update_check_running())) {
        return;
    }
    platform::detach_task(platform::spawn_task(install_update(std::move(app), std::move(record))));
}

void show_message(const AppHandle& app, std::string_view text) {
    platform::MessageDialog dialog = platform::message_dialog(std::string(text));
    dialog.title = std::string(updates::k_message_title);
    platform_services(app).dialogs->show_message_dialog(std::move(dialog));
}

// ---------------------------------------------------------------------------------------
// Fetch and install

Task<UpdateOutcome> fetch_update(AppHandle app) {
    // A failure to build the updater becomes the check's error outcome.
    auto updater = updater_for_app(app, UpdaterUse::Check);
    if (!updater) {
        co_return base::Unexpected(std::move(updater).error());
    }
    co_return co_await updater->check_for_update();
}

Task<void> install_update(AppHandle app, UpdateRecord record) {
    // This first value is replaced on both branches below before finish_install sees it.
    base::Result<void, UpdateError> outcome = base::Unexpected(UpdateError{});
    auto updater = updater_for_app(app, UpdaterUse::Install);
    if (updater) {
        outcome = co_await updater->fetch_and_install_update(std::move(record));
    } else {
        outcome = base::Unexpected(std::move(updater).error());
    }
    updates::InstallReport report = updates::finish_install(outcome, update_check_running());
    // On restart the function returns without printing or showing anything.
    if (report.restart) {
        app.restart_app();
        co_return;
    }
    if (report.error_line) {
        print_error_line(*report.error_line);
    }
    if (report.message) {
        show_message(app, *report.message);
    }
}

// Reads updater settings from the possibly test-adjusted plugins, then builds an HTTP client whose
// user agent carries the running version; a settings error or client build error is returned as an
// UpdateError.
base::Result<Updater, UpdateError> updater_for_app(const AppHandle& app, UpdaterUse use) {
    const AppContext& context = app_context(app);
    auto settings = updates::read_updater_settings(updater_plugins(context.config));
    if (!settings) {
        return base::Unexpected(std::move(settings).error());
    }
    platform::HttpClientBuilder builder = platform::http_client_builder();
    builder.set_user_agent("Quorvanta-Updater/" + base::format_version(context.package.version));
    // Release hosting commonly answers the package, and at times the manifest, with a
    // redirect to where the file lies; the signature check decides what the file is worth.
    builder.follow_https_redirects(5);
    // A check is bounded: 10 s to connect and 30 s overall.
    if (use == UpdaterUse::Check) {
        builder.set_connect_timeout(std::chrono::seconds(10))
            .set_total_timeout(std::chrono::seconds(30));
    } else {
        // A package may take long on a slow line, so no total limit; one that stops coming
        // ends the install.
        builder.set_stall_limit(1, std::chrono::seconds(60));
    }
    auto client = platform::build_http_client(std::move(builder));
    if (!client) {
        return base::Unexpected(transport_error(client.error()));
    }
    // The Updater owns the settings, the running version and the client built just above.
    return Updater(std::move(*settings), context.package.version, std::move(*client));
}

Updater::Updater(updates::UpdaterSettings settings, base::Version running,
                 platform::HttpClient client)
    : m_settings(std::move(settings)), m_running(std::move(running)), m_client(std::move(client)) {}

// ManifestSearch hands out URLs one at a time and is told how each went; transport errors, body
// read errors and bad statuses are reported and the loop moves to the next URL. result() then
// holds an error, no manifest (no update) or a manifest passed to choose_update with this build's
// target names.
Task<UpdateOutcome> Updater::check_for_update() const {
    const updates::UpdateTarget& target = updates::this_build_target();
    updates::ManifestSearch search(m_settings.endpoints,
                                   updates::endpoint_placeholders(m_running, target));
    while (auto url = search.next_request()) {
        auto request = m_client.http_request(platform::HttpMethod::Get, *url);
        request.set_request_header("Accept", std::string(updates::k_manifest_accept));
        auto response =
            co_await platform::await_response(platform::send_request(std::move(request)));
        if (!response) {
            search.on_transport_error(platform::describe_http_error(response.error()));
            continue;
        }
        long status = response->status();
        // A 204 and any non-success status go to the search with an empty body, without reading
        // the response.
        if (!updates::is_success_status(status) || status == 204) {
            search.on_response(status, {});
            continue;
        }
        auto body = co_await platform::read_response_bytes(*response);
        if (!body) {
            search.on_body_error(platform::describe_http_error(body.error()));
            continue;
        }
        search.on_response(status, *body);
    }
    const auto& found = search.result();
    if (!found) {
        co_return base::Unexpected(found.error());
    }
    // An empty inner optional means the search found no manifest, reported as "no update" and not
    // as an error.
    if (!found->has_value()) {
        co_return std::optional<UpdateRecord>{};
    }
    std::vector<std::string> names = updates::update_target_names(target);
    co_return updates::choose_update(**found, m_running, names);
}

// Reads the whole package into memory, checks the status, then prepares it with the configured
// public key for this build's target. Only an AppImage package is installed here; its path comes
// from the APPIMAGE environment variable, and when that is unset plan_appimage_install receives
// nullopt and decides the outcome.
Task<base::Result<void, UpdateError>> Updater::fetch_and_install_update(UpdateRecord record) const {
    auto request = m_client.http_request(platform::HttpMethod::Get, record.download_url);
    request.set_request_header("Accept", std::string(updates::k_package_accept));
    auto response = co_await platform::await_response(platform::send_request(std::move(request)));
    if (!response) {
        co_return base::Unexpected(transport_error(response.error()));
    }
    if (!updates::is_success_status(response->status())) {
        co_return base::Unexpected(updates::download_status_error(response->status()));
    }
    auto body = co_await platform::read_response_bytes(*response);
    if (!body) {
        co_return base::Unexpected(transport_error(body.error()));
    }
    // A byte view over the body, not a copy; body must outlive downloaded and package.
    std::span<const std::uint8_t> downloaded(reinterpret_cast<const std::uint8_t*>(body->data()),
                                             body->size());
    const updates::UpdateTarget& target = updates::this_build_target();
    auto package =
        updates::prepare_update_package(record, m_settings.public_key, downloaded, target);
    if (!package) {
        co_return base::Unexpected(std::move(package).error());
    }
    if (package->kind != updates::InstallerKind::AppImage) {
        // Windows installers are started by the Windows backend; this one replaces files.
        co_return base::Unexpected(updates::invalid_binary_format_error());
    }
    const char* appimage = std::getenv("APPIMAGE");
    auto plan = updates::plan_appimage_install(
        appimage != nullptr ? std::optional<std::string_view>(appimage) : std::nullopt);
    if (!plan) {
        co_return base::Unexpected(std::move(plan).error());
    }
    co_return replace_appimage(*plan, updates::installer_file_name(package->kind, record.version),
                               package->bytes);
}

base::Result<void, UpdateError> replace_appimage(const updates::AppImageInstallPlan& plan,
                                                 std::string_view file_name,
                                                 std::span<const std::uint8_t> bytes) {
    // The current mode is read first; if that fails, nothing has been written yet.
    auto current = platform::file_mode(plan.target_path);
    if (!current) {
        return base::Unexpected(
            UpdateError{updates::UpdateErrorKind::InstallFailed, std::move(current).error()});
    }
    const auto folder = platform::make_temporary_folder(plan.temp_dir_template);
    if (!folder) {
        return base::Unexpected(updates::temp_dir_failed_error());
    }
    platform::FileReplace how;
    // The running file's mode, and its owner may read and run the new one.
    how.mode = *current | 0500;
    how.temporary = *folder / std::string(file_name);
    auto replaced = platform::replace_file(
        plan.target_path,
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), how);
    // The temporary folder is removed whether or not the replace worked; the non-throwing overload
    // keeps a cleanup error from hiding the result.
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    if (!replaced) {
        return base::Unexpected(
            UpdateError{updates::UpdateErrorKind::InstallFailed, std::move(replaced).error()});
    }
    return {};
}

}  // namespace quorvanta::app
