/*
 * Maps the records StatusKey and Settings to and from JSON. Each declares json_record_spec through
 * a JsonTag overload that lists each field's JSON name and member, and fields marked defaulted may
 * be absent. It also checks a SHA-256 digest written in base64url.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <quorvanta/base/crypto.hpp>
#include <quorvanta/base/json.hpp>
#include <quorvanta/base/semver.hpp>
#include <quorvanta/base/text.hpp>

namespace demo {
struct StatusKey {
    std::string status_id;
    std::string combo;
};
constexpr auto json_record_spec(quorvanta::base::JsonTag<StatusKey>) {
    namespace base = quorvanta::base;
    return base::json_record<StatusKey>("StatusKey",
                                        base::json_field("status_id", &StatusKey::status_id),
                                        base::json_field("combo", &StatusKey::combo));
}
struct Settings {
    std::optional<std::string> panic;
    bool panic_double_press = true;
    std::map<std::string, std::vector<StatusKey>> statuses;
};
constexpr auto json_record_spec(quorvanta::base::JsonTag<Settings>) {
    namespace base = quorvanta::base;
    return base::json_record<Settings>(
        "Settings", base::json_field("panic", &Settings::panic, base::JsonPresence::defaulted),
        base::json_field("panic_double_press", &Settings::panic_double_press,
                         base::JsonPresence::defaulted),
        base::json_field("statuses", &Settings::statuses, base::JsonPresence::defaulted));
}
}  // namespace demo

// A StatusKey given as the array ["1","Ctrl+A"] is read by field position and written back as a
// named object. Absent defaulted fields come out as null and true, and the map keys are written a
// before b. The unknown member "x" does not fail the read, although it holds a repeated key.
TEST(Smoke, Works) {
    auto s = quorvanta::base::read_json_record_text<demo::Settings>(
        R"({"statuses":{"b":[["1","Ctrl+A"]],"a":[]},"x":{"y":1,"y":2}})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(quorvanta::base::write_json_record_compact(*s), R"({"panic":null,"panic_double_press":true,"statuses":{"a":[],"b":[{"status_id":"1","combo":"Ctrl+A"}]}})");
    // Repeating a known field fails the read.
    auto d = quorvanta::base::read_json_record_text<demo::Settings>(R"({"panic":null,"panic":"a"})");
    ASSERT_FALSE(d);
    
    // The expected text is the unpadded base64url form of SHA-256 of "abc".
    EXPECT_EQ(quorvanta::base::base64_url_encode(quorvanta::base::sha256_digest("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}
