#pragma once

// The whole program on the in-memory backend against the loopback stand-in of the
// service, reached through a switchboard whose line a test can cut. The process keeps
// everything it writes under one private folder (TMPDIR, HOME and the XDG folders point
// there), and its HTTP clients take short limits, so that a case that waits for a
// limit costs seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/platform/http.hpp>
#include <quorvanta/test_support/app/service_standin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

#include "switchboard.hpp"

namespace quorvanta::faults {

using namespace std::chrono_literals;

// The limits for every client of the process, on a quiet machine and the normal build:
// short enough for a table of cases, long enough to finish a good exchange. The clients
// get them scaled by the run's time factor, and so does the slow answer's delay.
inline constexpr auto k_connect_limit = 1500ms;
inline constexpr auto k_total_limit = 3000ms;
inline constexpr auto k_slow_answer_delay = 400ms;

// The settings that every client of the process is built with: the stand-in's CA, every
// host name through the switchboard, and the limits above.
platform::HttpTestOverrides road_overrides();

// The folder that TMPDIR, HOME and the XDG folders name.
const std::filesystem::path& private_root();
Switchboard& switchboard();

// Ways in which the service or the road to it fails.
enum class Fault {
    ServerError,       // 500 with a JSON error
    Garbage,           // 200 with a body that is no JSON at all
    SlowAnswer,        // the good answer, late but well inside the limit
    DropBeforeAnswer,  // the connection closes as soon as the request is read
    DropMidBody,       // the good answer's headers and half its body, then the connection closes
    StallMidBody,      // the good answer's headers and half its body, then silence
    NeverAnswer,       // the request is read and never answered
    Refused,           // nothing listens: the connection is refused
    Unaccepting,       // the connection is never accepted
    // A kept-alive connection closes as soon as it has read the request; a new connection
    // would get the good answer.
    DropOnReusedConnection,
};
std::string_view fault_name(Fault fault);

// Scripts `method` `path` with the fault (on top of `good`, the answer the road expects)
// and sets the line for it.
void apply_fault(Fault fault, const std::string& method, const std::string& path,
                 const test_support::StandinReply& good);
// The request that apply_fault sends through the program's shared client ahead of a
// DropOnReusedConnection fault, so that the road's request finds a kept-alive connection.
inline constexpr const char* k_warm_up_path = "/warm-up";

// What reached the stand-in on `path` since `log` began while the fault held: exactly one
// request, none when the connection was refused or never accepted. For
// DropOnReusedConnection it came on the warm-up's connection, unless the road has a client
// of its own (`shared_client` false) that the warm-up did not go through.
void expect_sent_once(Fault fault, const app::testing::RequestLog& log, const std::string& path,
                      bool shared_client = true);

// Puts the line through again and scripts the good answer.
void restore(const std::string& method, const std::string& path,
             const test_support::StandinReply& good);

// Every file under `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::string> folder_files(const std::filesystem::path& folder);

}  // namespace quorvanta::faults
