// Latency of a status hotkey: from a key press that the X server receives (synthesised
// through XTest) until the stand-in service holds the POST /api/desktop/action request it
// leads to. The whole program runs on the Linux backend: the X11 key grab, GDK's event
// dispatch, the press handling, community.json, the device key from the Secret Service
// and the shared HTTP client. In the same run, interleaved with the presses, the same
// request goes out straight through the same client: the floor that shows what the
// hotkey road adds. A device-key read alone is timed as well, with the D-Bus round trips
// it makes (the waits for an answer, counted on this process's bus connection). Then the
// first press after a quiet spell: the stand-in ends the idle kept-alive connection (TLS
// close_notify and FIN, as servers do after their keep-alive time), and the press has to
// take a new one; the same for the direct request.
//
//   app_hotkey_press_bench [--presses N]     (runs itself inside the virtual desktop)
//
// Figures are printed, never judged.

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <quorvanta/app/api.hpp>
#include <quorvanta/app/config.hpp>
#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/lib.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/app/state.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/runtime.hpp>
#include <quorvanta/platform/test_hooks.hpp>
#include <quorvanta/test_support/https_standin.hpp>
#include <quorvanta/ui/assets.hpp>

#include "bench_support.hpp"
#include "synthetic_keyboard.hpp"

namespace quorvanta::app::bench {
namespace {

using namespace std::chrono_literals;
using test_support::HttpsStandin;
using test_support::StandinReply;

constexpr std::string_view k_action_path = "/api/desktop/action";
constexpr std::string_view k_community = "demo";
constexpr std::string_view k_status_id = "status-available";
constexpr std::string_view k_device_key = "dk_bench_0123456789abcdef";
// The status hotkey, and the keys that make it on the synthetic keyboard.
constexpr std::string_view k_combo = "Ctrl+Shift+F9";
constexpr std::string_view k_modifier_keys[] = {"Control_L", "Shift_L"};
constexpr std::string_view k_main_key = "F9";

constexpr int k_warm_up = 5;
constexpr int k_quiet_spells = 20;
// How long the stand-in keeps a quiet connection during the quiet-spell rounds.
constexpr auto k_keep_alive = 20ms;
// Lets a press's answer and its notification finish before the next measurement.
constexpr auto k_gap = 40ms;
constexpr auto k_request_timeout = 3000ms;

constexpr const char* k_session_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo dispatch</title>"
    "<style>body{font:15px sans-serif;margin:2em}td,th{padding:.3em 1em;text-align:left}"
    "</style></head><body><h1>Demo community</h1><table><tr><th>Unit</th><th>Status</th>"
    "</tr><tr><td>1-ADAM-12</td><td>Available</td></tr><tr><td>2-LINCOLN-4</td>"
    "<td>En route</td></tr></table></body></html>";

// The action sender's request, built the same way, sent without the hotkey road.
platform::Task<void> post_action_directly() {
    nlohmann::json body = nlohmann::json::object();
    body["action"] = "status";
    body["community"] = std::string(k_community);
    body["status_id"] = std::string(k_status_id);
    platform::HttpRequest request = http_client().http_request(
        platform::HttpMethod::Post, api_endpoint(core::k_service_origin, k_action_path));
    request.add_bearer_header(std::string(k_device_key))
        .set_request_header("Accept", "application/json")
        .json_body(body);
    auto response = co_await platform::await_response(platform::send_request(std::move(request)));
    if (response) {
        (void)co_await platform::read_response_bytes(*response);
    }
}

// D-Bus round trips of this process on the session bus: a method call that expects a
// reply and leaves while no other call waits for one starts a round trip; calls sent
// while one waits share its wait. Counted on the shared session-bus connection, which
// the credential store and libsecret use.
class BusRoundTrips {
  public:
    BusRoundTrips() : m_bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        if (m_bus != nullptr) {
            m_filter = g_dbus_connection_add_filter(m_bus, &BusRoundTrips::filter, this, nullptr);
        }
    }
    BusRoundTrips(const BusRoundTrips&) = delete;
    BusRoundTrips& operator=(const BusRoundTrips&) = delete;
    ~BusRoundTrips() {
        if (m_bus != nullptr) {
            g_dbus_connection_remove_filter(m_bus, m_filter);
            g_object_unref(m_bus);
        }
    }
    int count() const { return m_round_trips.load(); }

  private:
    // Runs on GDBus's worker thread, for every message in either direction.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                gpointer data) {
        auto* self = static_cast<BusRoundTrips*>(data);
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        std::lock_guard lock(self->m_mutex);
        if (!incoming && type == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            (g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) == 0) {
            if (self->m_waiting.empty()) {
                ++self->m_round_trips;
            }
            self->m_waiting.insert(g_dbus_message_get_serial(message));
        } else if (incoming && (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
                                type == G_DBUS_MESSAGE_TYPE_ERROR)) {
            self->m_waiting.erase(g_dbus_message_get_reply_serial(message));
        }
        return message;
    }

    GDBusConnection* m_bus = nullptr;
    guint m_filter = 0;
    std::mutex m_mutex;
    std::set<guint32> m_waiting;  // serials of calls without an answer yet
    std::atomic<int> m_round_trips{0};
};

double milliseconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Figures {
    std::vector<double> press_ms;
    std::vector<double> direct_ms;
    std::vector<double> key_read_ms;
    std::vector<double> key_read_round_trips;
    std::vector<double> quiet_press_ms;
    std::vector<double> quiet_direct_ms;
    int press_misses = 0;
    int direct_misses = 0;
    int quiet_misses = 0;
    // Quiet-spell rounds in which another request (an alert poll) took the new
    // connection first; not counted.
    int quiet_skipped = 0;
    bool session_page_loaded = false;
    // Action requests that differ from the action sender's (the measurement would then
    // time something else).
    int unexpected_requests = 0;
};

// The action requests all carry the status hotkey's body and the device key.
int count_unexpected_action_requests(const HttpsStandin& standin) {
    const std::string body = R"({"action":"status","community":")" + std::string(k_community) +
                             R"(","status_id":")" + std::string(k_status_id) + R"("})";
    const std::string authorization = "Bearer " + std::string(k_device_key);
    int unexpected = 0;
    for (const auto& request : standin.requests()) {
        if (request.method == "POST" && request.path == k_action_path &&
            (request.body != body || request.header("Authorization") != authorization)) {
            ++unexpected;
        }
    }
    return unexpected;
}

class Driver {
  public:
    Driver(platform::AppHandle app, const HttpsStandin& standin, SyntheticKeyboard& keyboard)
        : m_app(std::move(app)), m_standin(standin), m_keyboard(keyboard) {}

    // The session page is open and its community's status hotkey is registered.
    bool wait_until_ready(Figures& figures) {
        figures.session_page_loaded =
            wait_for_request(m_standin, "GET", "/c/demo", m_seen, 20000ms).has_value();
        // Entering the community starts one more registration pass; let it end.
        std::this_thread::sleep_for(1s);
        auto& hotkeys = m_app.managed_state<HotkeyState>();
        for (int i = 0; i < 50; ++i) {
            if (!hotkeys.actions.get().empty()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::optional<double> press() {
        for (auto key : k_modifier_keys) {
            m_keyboard.press(key);
        }
        m_keyboard.sync();
        const Clock::time_point sent = Clock::now();
        m_keyboard.press(k_main_key);
        const auto received =
            wait_for_request(m_standin, "POST", k_action_path, m_seen, k_request_timeout);
        m_keyboard.release(k_main_key);
        for (auto key : k_modifier_keys) {
            m_keyboard.release(key);
        }
        m_keyboard.sync();
        settle();
        if (!received) {
            return std::nullopt;
        }
        return milliseconds_between(sent, *received);
    }

    std::optional<double> direct() {
        const Clock::time_point sent = Clock::now();
        platform::detach_task(platform::spawn_task(post_action_directly()));
        const auto received =
            wait_for_request(m_standin, "POST", k_action_path, m_seen, k_request_timeout);
        settle();
        if (!received) {
            return std::nullopt;
        }
        return milliseconds_between(sent, *received);
    }

    // Waits until the stand-in has ended the connection of the client's last request, so
    // that the next request finds none to reuse; false when that does not happen.
    bool wait_for_quiet_spell() {
        const auto requests = m_standin.requests();
        auto last = std::find_if(requests.rbegin(), requests.rend(), [](const auto& request) {
            return request.path.starts_with("/api/");
        });
        return last != requests.rend() && m_standin.wait_for_idle_close(last->connection, 3000ms);
    }

    // Whether the last action request was the first request on its connection.
    bool last_action_opened_its_connection() const {
        const auto requests = m_standin.requests();
        auto action = std::find_if(requests.rbegin(), requests.rend(), [](const auto& request) {
            return request.method == "POST" && request.path == k_action_path;
        });
        if (action == requests.rend()) {
            return false;
        }
        return std::none_of(std::next(action), requests.rend(), [&](const auto& request) {
            return request.connection == action->connection;
        });
    }

    struct KeyRead {
        double ms = 0;
        int round_trips = 0;
    };
    std::optional<KeyRead> key_read() {
        const int round_trips_before = m_round_trips.count();
        const Clock::time_point started = Clock::now();
        auto job = platform::run_on_blocking_thread([app = m_app] { return read_device_key(app); });
        auto read = std::move(job).join_blocking();
        const Clock::time_point ended = Clock::now();
        if (!read || !*read || !**read) {
            return std::nullopt;
        }
        return KeyRead{milliseconds_between(started, ended),
                       m_round_trips.count() - round_trips_before};
    }

  private:
    void settle() { std::this_thread::sleep_for(k_gap); }

    platform::AppHandle m_app;
    const HttpsStandin& m_standin;
    SyntheticKeyboard& m_keyboard;
    std::size_t m_seen = 0;
    BusRoundTrips m_round_trips;
};

void drive(const platform::AppHandle& app, HttpsStandin& standin, SyntheticKeyboard& keyboard,
           int presses, Figures& figures) {
    Driver driver(app, standin, keyboard);
    if (!driver.wait_until_ready(figures)) {
        std::fprintf(stderr, "app_hotkey_press_bench: the status hotkey was not registered\n");
        return;
    }
    for (int i = 0; i < k_warm_up; ++i) {
        (void)driver.press();
        (void)driver.direct();
    }
    for (int i = 0; i < presses; ++i) {
        if (auto ms = driver.press()) {
            figures.press_ms.push_back(*ms);
        } else {
            ++figures.press_misses;
        }
        if (auto ms = driver.direct()) {
            figures.direct_ms.push_back(*ms);
        } else {
            ++figures.direct_misses;
        }
        if (auto read = driver.key_read()) {
            figures.key_read_ms.push_back(read->ms);
            figures.key_read_round_trips.push_back(read->round_trips);
        }
    }
    standin.close_idle_connections(test_support::IdleClose::CloseNotify, k_keep_alive);
    auto after_quiet_spell = [&](auto send, std::vector<double>& into) {
        std::optional<double> ms;
        if (driver.wait_for_quiet_spell()) {
            ms = send();
        }
        if (!ms) {
            ++figures.quiet_misses;
        } else if (!driver.last_action_opened_its_connection()) {
            ++figures.quiet_skipped;
        } else {
            into.push_back(*ms);
        }
    };
    for (int i = 0; i < k_quiet_spells; ++i) {
        after_quiet_spell([&] { return driver.press(); }, figures.quiet_press_ms);
        after_quiet_spell([&] { return driver.direct(); }, figures.quiet_direct_ms);
    }
    standin.close_idle_connections(test_support::IdleClose::Keep, 0ms);
    figures.unexpected_requests = count_unexpected_action_requests(standin);
}

void print_row(const char* name, const Spread& spread) {
    std::printf("  %-48s %5zu %9.2f ms %9.2f ms %9.2f ms\n", name, spread.count, spread.p50,
                spread.p99, spread.max);
}

void report(const Figures& figures, int presses) {
    const Spread press = spread_of(figures.press_ms);
    const Spread direct = spread_of(figures.direct_ms);
    const Spread key_read = spread_of(figures.key_read_ms);
    std::printf(
        "hotkey press to action request, %d presses (figures from a machine shared with "
        "other builds)\n",
        presses);
    std::printf("  %-48s %5s %12s %12s %12s\n", "", "n", "p50", "p99", "max");
    print_row("status hotkey: X key press to POST received", press);
    print_row("same request sent straight through the client", direct);
    print_row("device-key read alone (Secret Service)", key_read);
    if (!figures.key_read_round_trips.empty()) {
        const Spread round_trips = spread_of(figures.key_read_round_trips);
        std::printf("  D-Bus round trips per device-key read: %.0f at p50, %.0f at most\n",
                    round_trips.p50, round_trips.max);
    }
    std::printf("  the hotkey road adds %.2f ms at p50 and %.2f ms at p99\n",
                press.p50 - direct.p50, press.p99 - direct.p99);
    std::printf(
        "first request after a quiet spell (the stand-in ended the idle connection "
        "with close_notify and FIN)\n");
    const Spread quiet_press = spread_of(figures.quiet_press_ms);
    const Spread quiet_direct = spread_of(figures.quiet_direct_ms);
    print_row("status hotkey: X key press to POST received", quiet_press);
    print_row("same request sent straight through the client", quiet_direct);
    std::printf("  a quiet spell costs a press %.2f ms at p50 and %.2f ms at p99\n",
                quiet_press.p50 - press.p50, quiet_press.p99 - press.p99);
    if (figures.quiet_misses != 0 || figures.quiet_skipped != 0) {
        std::printf(
            "  after a quiet spell: %d requests did not arrive, %d rounds not counted (an "
            "alert poll took the new connection first)\n",
            figures.quiet_misses, figures.quiet_skipped);
    }
    if (figures.press_misses != 0 || figures.direct_misses != 0) {
        std::printf("  requests that did not arrive within %lld ms: %d of the presses, %d direct\n",
                    static_cast<long long>(k_request_timeout.count()), figures.press_misses,
                    figures.direct_misses);
    }
    if (figures.unexpected_requests != 0) {
        std::printf("  %d action requests did not carry the status hotkey's body and key\n",
                    figures.unexpected_requests);
    }
    if (!figures.session_page_loaded) {
        std::printf("  (the session page did not load; the presses ran on the start page)\n");
    }
    std::fflush(stdout);
}

int run_benchmark(int presses) {
    platform::init_tls();
    auto started = HttpsStandin::start();
    if (!started) {
        std::fprintf(stderr, "app_hotkey_press_bench: no stand-in: %s\n", started.error().c_str());
        return 1;
    }
    HttpsStandin& standin = **started;
    standin.script("POST", "/api/desktop/session",
                   StandinReply::json(200, R"({"url":"https://cad.quorvanta.app/c/demo"})"));
    standin.script(
        "GET", "/c/demo",
        StandinReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, k_session_page});
    standin.script("GET", "/api/desktop/alerts",
                   StandinReply::json(200, R"({"now":1,"alerts":[]})"));
    standin.script("POST", std::string(k_action_path),
                   StandinReply::json(200, R"({"message":"Status set to Available."})"));
    // The program's client and its web view both reach the stand-in, as a test build
    // of the program started by a test does.
    for (const auto& [name, value] : standin.client_environment()) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    platform::set_http_test_overrides(platform::http_test_overrides_from_environment());

    std::string error;
    std::unique_ptr<SyntheticKeyboard> keyboard = SyntheticKeyboard::open(error);
    if (!keyboard) {
        std::fprintf(stderr, "app_hotkey_press_bench: %s\n", error.c_str());
        return 1;
    }
    for (auto key : k_modifier_keys) {
        if (!keyboard->has_key(key)) {
            std::fprintf(stderr, "app_hotkey_press_bench: no %s key\n", std::string(key).c_str());
            return 1;
        }
    }

    namespace gtk = platform::gtk;
    PlatformServices services;
    services.credentials = gtk::create_credential_store();
    services.notifications = gtk::create_notifications(std::string(core::k_app_identifier));
    services.shortcuts = gtk::create_global_shortcuts();
    services.opener = gtk::create_opener();
    services.dialogs = gtk::create_message_dialogs();
    services.system = gtk::create_system_facts();
    if (auto stored = store_device_key(*services.credentials, std::string(k_device_key)); !stored) {
        std::fprintf(stderr, "app_hotkey_press_bench: cannot store the device key: %s\n",
                     stored.error().c_str());
        return 1;
    }
    const std::shared_ptr<platform::CredentialStore> credentials = services.credentials;

    TempFolder config("quorvanta-press-bench");
    platform::AppBuilder builder = make_app_builder(std::move(services));
    AppContext context = build_app_context(ui::built_in_assets());
    platform::ShellContext shell = make_shell_context(context);
    shell.config_folder = config.path();
    builder.manage<AppContext>(std::move(context));
    auto app = std::move(builder).build(std::move(shell));
    if (!app) {
        std::fprintf(stderr, "app_hotkey_press_bench: %s\n", app.error().message.c_str());
        return 1;
    }
    core::Settings settings;
    settings.statuses[std::string(k_community)] = {
        core::StatusKey{std::string(k_status_id), std::string(k_combo)}};
    if (!write_settings_file(*app, settings) ||
        !write_community_file(*app, std::string(k_community))) {
        std::fprintf(stderr, "app_hotkey_press_bench: cannot write the settings files\n");
        return 1;
    }

    Figures figures;
    std::thread driver([&, handle = *app] {
        drive(handle, standin, *keyboard, presses, figures);
        handle.exit_app(0);
    });
    auto status = app->run();
    driver.join();
    (void)delete_device_key(*credentials);
    if (!status) {
        std::fprintf(stderr, "app_hotkey_press_bench: %s\n", status.error().message.c_str());
        return 1;
    }
    report(figures, presses);
    return figures.press_ms.empty() || figures.direct_ms.empty() ? 1 : 0;
}

}  // namespace
}  // namespace quorvanta::app::bench

int main(int argc, char** argv) {
    if (!quorvanta::app::bench::run_inside_virtual_desktop(QUORVANTA_VIRTUAL_DESKTOP, argc, argv)) {
        return 1;
    }
    int presses = 200;
    if (argc == 3 && std::string_view(argv[1]) == "--presses") {
        presses = std::max(1, std::atoi(argv[2]));
    }
    return quorvanta::app::bench::run_benchmark(presses);
}
