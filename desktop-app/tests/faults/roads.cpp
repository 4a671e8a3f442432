#include "roads.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <quorvanta/app/api.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/memory/manual_runtime.hpp>
#include <quorvanta/test_support/files.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta::faults {

namespace {

namespace fs = std::filesystem;
using test_support::StandinBehaviour;
using test_support::StandinReply;

// Both are set in SetUp and last for the whole test process; road_overrides, switchboard and
// private_root read them, so they are only valid once the environment has been set up.
fs::path g_root;
std::unique_ptr<Switchboard> g_switchboard;

// Sends one GET to the warm-up path through the app's shared client, so the connection it opens
// stays available for the next request; the result is true only for a 204.
platform::Task<bool> warm_up() {
    auto response =
        co_await platform::await_response(platform::send_request(app::http_client().http_request(
            platform::HttpMethod::Get, app::api_endpoint(core::k_service_origin, k_warm_up_path))));
    co_return response && response->status() == 204;
}

// Setup failures have no test to fail in, so the message goes to standard error and the process
// stops.
[[noreturn]] void give_up(const std::string& what) {
    std::fprintf(stderr, "road fault tests: %s\n", what.c_str());
    std::abort();
}

// Before any test: the private folders, the stand-in, the switchboard in front of it, and
// the overrides that every client of the process is built with.
class RoadEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so afterwards pattern names the folder that was
        // created.
        char pattern[] = "/tmp/quorvanta-roads.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            give_up("no private folder");
        }
        g_root = pattern;
        const std::pair<const char*, const char*> folders[] = {
            {"TMPDIR", "tmp"},
            {"HOME", "home"},
            {"XDG_CONFIG_HOME", "config"},
            {"XDG_DATA_HOME", "data"},
            {"XDG_CACHE_HOME", "cache"},
            {"XDG_STATE_HOME", "state"},
            {"XDG_RUNTIME_DIR", "runtime"},
        };
        // Each variable gets its own folder under the root with mode 0700, so the app under test
        // reads and writes only inside the root.
        for (const auto& [variable, name] : folders) {
            const fs::path folder = g_root / name;
            fs::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
            ::setenv(variable, folder.c_str(), 1);
        }

        auto& standin = app::testing::service_standin();
        auto started = Switchboard::start(standin.port());
        if (!started) {
            give_up(started.error());
        }
        g_switchboard = std::move(*started);
        // Installed before any test runs, so every client built later goes through the
        // switchboard.
        platform::set_http_test_overrides(road_overrides());
    }

    void TearDown() override {
        // The switchboard is stopped before the folders are removed; an error from the removal is
        // ignored.
        g_switchboard.reset();
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    }
};

// Registered during static initialisation, before main runs the tests; gtest owns the environment
// from then on.
[[maybe_unused]] ::testing::Environment* const k_environment =
    ::testing::AddGlobalTestEnvironment(new RoadEnvironment);

}  // namespace

platform::HttpTestOverrides road_overrides() {
    auto& standin = app::testing::service_standin();
    platform::HttpTestOverrides overrides;
    overrides.ca_files = {standin.ca_file()};
    for (const auto& [from, to] : standin.connect_to()) {
        overrides.connect_to.emplace_back(from,
                                          "127.0.0.1:" + std::to_string(g_switchboard->port()));
    }
    overrides.connect_timeout = test_support::scaled(k_connect_limit);
    overrides.total_timeout = test_support::scaled(k_total_limit);
    return overrides;
}

const std::filesystem::path& private_root() {
    return g_root;
}

Switchboard& switchboard() {
    return *g_switchboard;
}

// The names label each row through SCOPED_TRACE; "?" is returned only for a value outside the
// enum.
std::string_view fault_name(Fault fault) {
    switch (fault) {
        case Fault::ServerError:
            return "server error";
        case Fault::Garbage:
            return "garbage body";
        case Fault::SlowAnswer:
            return "slow answer";
        case Fault::DropBeforeAnswer:
            return "dropped before the answer";
        case Fault::DropMidBody:
            return "dropped mid-body";
        case Fault::StallMidBody:
            return "stalled mid-body";
        case Fault::NeverAnswer:
            return "never answered";
        case Fault::Refused:
            return "refused port";
        case Fault::Unaccepting:
            return "connection never accepted";
        case Fault::DropOnReusedConnection:
            return "reused connection dropped before the answer";
    }
    return "?";
}

void apply_fault(Fault fault, const std::string& method, const std::string& path,
                 const StandinReply& good) {
    // Starts from the good reply: ServerError and Garbage replace it, the timing and drop faults
    // change only the copy, and Refused and Unaccepting leave it good and change the line instead.
    StandinReply reply = good;
    Line line = Line::Through;
    switch (fault) {
        case Fault::ServerError:
            reply = StandinReply::json(500, R"({"error":"internal"})");
            break;
        case Fault::Garbage:
            reply = StandinReply::json(200, "<html><body>Bad gateway</body></html>");
            break;
        case Fault::SlowAnswer:
            reply.delay = test_support::scaled(k_slow_answer_delay);
            break;
        case Fault::DropBeforeAnswer:
            reply.behaviour = StandinBehaviour::DropBeforeAnswer;
            break;
        case Fault::DropMidBody:
            reply.behaviour = StandinBehaviour::DropMidBody;
            break;
        case Fault::StallMidBody:
            reply.behaviour = StandinBehaviour::StallMidBody;
            break;
        case Fault::NeverAnswer:
            reply.behaviour = StandinBehaviour::NeverAnswer;
            break;
        case Fault::Refused:
            line = Line::Refused;
            break;
        case Fault::Unaccepting:
            line = Line::Unaccepting;
            break;
        case Fault::DropOnReusedConnection:
            break;
    }
    auto& standin = app::testing::service_standin();
    if (fault == Fault::DropOnReusedConnection) {
        StandinReply dropped = good;
        dropped.behaviour = StandinBehaviour::DropBeforeAnswer;
        // The first request to the path is dropped before it is answered, and any later request
        // gets the good reply.
        standin.script_sequence(method, path, {std::move(dropped), good});
    } else {
        standin.script(method, path, std::move(reply));
    }
    ASSERT_TRUE(switchboard().set_line(line)) << "the switchboard's port was taken";
    if (fault == Fault::DropOnReusedConnection) {
        // The warm-up runs to its end on a runtime of its own, so its connection is open and kept
        // in the shared client before the road's own request is sent.
        standin.script("GET", k_warm_up_path, StandinReply{204, {}, ""});
        platform::memory::ManualRuntime runtime;
        const bool answered = app::testing::run_to_end(runtime, warm_up());
        ASSERT_TRUE(answered) << "the warm-up request was not answered";
    }
}

void expect_sent_once(Fault fault, const app::testing::RequestLog& log, const std::string& path,
                      bool shared_client) {
    const auto sent = log.requests(path);
    if (fault == Fault::Refused || fault == Fault::Unaccepting) {
        EXPECT_TRUE(sent.empty()) << sent.size() << " requests to " << path;
        return;
    }
    ASSERT_EQ(sent.size(), 1U) << "requests to " << path;
    if (fault == Fault::DropOnReusedConnection && shared_client) {
        const auto warm_up = log.requests(k_warm_up_path);
        ASSERT_EQ(warm_up.size(), 1U);
        // Sharing the warm-up's connection shows that the dropped request really was sent on a
        // reused connection; callers whose check builds a client of its own pass false here.
        EXPECT_EQ(sent[0].connection, warm_up[0].connection)
            << "the request did not go on the warm-up's connection";
    }
}

void restore(const std::string& method, const std::string& path, const StandinReply& good) {
    app::testing::service_standin().script(method, path, good);
    ASSERT_TRUE(switchboard().set_line(Line::Through)) << "the switchboard's port was taken";
}

// Maps each regular file's path, relative to folder, to its contents; a missing folder or an error
// during iteration ends the walk and returns what has been read so far.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        files.emplace(fs::relative(it->path(), folder).string(),
                      test_support::read_text_file(it->path()));
    }
    return files;
}

}  // namespace quorvanta::faults
