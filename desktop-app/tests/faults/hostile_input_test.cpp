/*
 * Feeds hostile bodies and odd web addresses to the program's readers of outside text and checks
 * that each read ends within a scaled time bound. hostile_texts builds the bodies, using nested
 * for deep texts, and marks which of them every reader must refuse; the others are well-formed
 * JSON, so only their time is checked. Further tests pin the strict JSON reader's depth bound and
 * the texts it refuses, and check that parsed addresses give back the same href when parsed again
 * and never climb above the root.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include <quorvanta/base/json.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/alerts.hpp>
#include <quorvanta/core/api_records.hpp>
#include <quorvanta/core/auth.hpp>
#include <quorvanta/core/settings.hpp>
#include <quorvanta/core/updates/manifest.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta {
namespace {

using namespace std::chrono_literals;

// A failure bound far above any linear reader, scaled by the run's time factor (sanitizer
// builds on a busy machine run several times slower); a reader that went quadratic on
// these sizes would take hours.
std::chrono::milliseconds time_limit() {
    return test_support::scaled(20s);
}

// Puts depth copies of open, then inner, then depth copies of close; nested(2) gives "[[1]]", and
// nested(1, R"({"a":)", "}") gives {"a":1}.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]",
                   std::string_view inner = "1") {
    std::string text;
    // Reserves the exact final length, so even the 300000-deep texts are built without growing the
    // buffer.
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

// Hostile bodies the service, a proxy or a damaged file could hand to the readers.
struct HostileText {
    // Only string literals are stored here, so the views outlive the vector.
    std::string_view name;
    std::string text;
    // Not one well-formed JSON text: every reader refuses it. (Records skip unknown
    // members however deep, so depth alone does not make a record reader refuse.)
    bool refused = true;
};

std::vector<HostileText> hostile_texts() {
    // 4u << 20 is 4,194,304 'k' bytes inside one device_key string.
    std::string huge_string = R"({"device_key":")" + std::string(4u << 20, 'k') + R"("})";
    std::string huge_array = "[";
    for (int i = 0; i < 200'000; ++i) {
        // The first element has no leading comma, so the array stays well formed: "[{},{},...]".
        huge_array += i ? ",{}" : "{}";
    }
    huge_array += "]";
    std::string many_keys = "{";
    for (int i = 0; i < 200'000; ++i) {
        // Keys run k0, k1, ... and are all distinct, since the strict reader refuses a text with
        // duplicate keys.
        many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":null";
    }
    many_keys += "}";
    // Rows marked false are well-formed JSON that a reader may accept. The unclosed nesting is a
    // million '[' with nothing after them.
    return {
        {"arrays nested 300000 deep", nested(300'000), false},
        {"objects nested 300000 deep", nested(300'000, R"({"a":)", "}"), false},
        {"unclosed nesting", std::string(1'000'000, '[')},
        {"deep nesting in an unknown member", R"({"device_key":"k","x":)" + nested(300'000) + "}",
         false},
        {"a 4 MiB string", std::move(huge_string), false},
        {"200000 empty objects", std::move(huge_array), false},
        {"200000 keys", std::move(many_keys), false},
        {"invalid UTF-8", "{\"device_key\":\"\xC3\x28\xFF\xFE\xED\xA0\x80\"}"},
        {"a lone surrogate escape", R"({"device_key":"\ud800"})"},
        {"NUL bytes", std::string("{\"device_key\":\"a\0b\"}", 20)},
        {"an HTML error page", "<html><body>502 Bad Gateway</body></html>"},
        {"a byte-order mark", "\xEF\xBB\xBF{\"device_key\":\"k\"}", false},
        {"a number far out of range", R"({"now":1e999999999,"alerts":[]})", false},
        {"a truncated text", R"({"now":1,"alerts":[{"id":"a","kind":"panic")"},
    };
}

// Every reader of outside text refuses (or reads) each hostile text in bounded time.
TEST(HostileInput, ReadersOfOutsideTextStayBoundedAndRefuseWhatIsNotTheirs) {
    // Each reader is reduced to "did it accept", so one loop can time and check them all alike.
    const std::vector<std::pair<std::string_view, std::function<bool(std::string_view)>>> readers =
        {
            {"strict JSON, default depth",
             [](std::string_view t) { return base::read_json_text(t).has_value(); }},
            {"token answer",
             [](std::string_view t) {
                 return core::read_api_record<core::TokenResponse>(t).has_value();
             }},
            {"CAD information",
             [](std::string_view t) {
                 return core::read_api_record<core::CadInfo>(t).has_value();
             }},
            {"action answer",
             [](std::string_view t) {
                 return core::read_api_record<core::ActionResponse>(t).has_value();
             }},
            {"alerts answer",
             [](std::string_view t) { return core::parse_alerts_response(t).has_value(); }},
            {"settings file",
             [](std::string_view t) { return core::parse_settings_json(t).has_value(); }},
            {"community file",
             [](std::string_view t) { return core::parse_community_file_json(t).has_value(); }},
            {"update manifest",
             [](std::string_view t) {
                 return core::updates::read_release_manifest_text(t).has_value();
             }},
        };
    for (const HostileText& input : hostile_texts()) {
        SCOPED_TRACE(input.name);
        for (const auto& [reader_name, read] : readers) {
            SCOPED_TRACE(reader_name);
            const auto start = std::chrono::steady_clock::now();
            const bool accepted = read(input.text);
            // Each reader is timed alone, so the two traces name the slow one.
            EXPECT_LT(std::chrono::steady_clock::now() - start, time_limit());
            if (input.refused) {
                EXPECT_FALSE(accepted);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        // The error classifier's result is dropped; only its time counts, across three statuses.
        for (const std::uint16_t status : {401, 403, 500}) {
            (void)core::classify_api_error(status, input.text);
        }
        // An unbounded read of a deep text and dropping it must not recurse either.
        (void)base::read_json_text(input.text, std::numeric_limits<std::size_t>::max());
        // One bound covers the three classifications and the unbounded read together.
        EXPECT_LT(std::chrono::steady_clock::now() - start, time_limit());
    }
}

TEST(HostileInput, DepthBoundRefusesDeepTextsButKeepsTheDocumentedLimit) {
    // Exactly k_default_json_depth levels are read and one more is refused, so the limit sits at
    // that edge.
    EXPECT_TRUE(base::read_json_text(nested(base::k_default_json_depth)));
    EXPECT_FALSE(base::read_json_text(nested(base::k_default_json_depth + 1)));
    // With the largest size_t as the limit, 300000 levels are read successfully.
    EXPECT_TRUE(base::read_json_text(nested(300'000), std::numeric_limits<std::size_t>::max()));
    // Records skip an unknown member of any depth without recursing.
    const auto token = core::read_api_record<core::TokenResponse>(R"({"x":)" + nested(300'000) +
                                                                  R"(,"device_key":"k"})");
    // The deep unknown member "x" comes before device_key, so the reader must skip past all of it
    // to find the key.
    ASSERT_TRUE(token);
    EXPECT_EQ(token->device_key, "k");
}

TEST(HostileInput, TextsTheStrictReaderRefuses) {
    // In order: invalid UTF-8, a lone surrogate escape, a byte-order mark, a duplicate key, two
    // texts in a row, and an empty text.
    for (const std::string_view text :
         {std::string_view("{\"a\":\"\xC3\x28\"}"), std::string_view(R"({"a":"\ud800"})"),
          std::string_view("\xEF\xBB\xBF{}"), std::string_view(R"({"a":1,"a":2})"),
          std::string_view("{} {}"), std::string_view("")}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(base::read_json_text(text));
    }
}

TEST(HostileInput, UrlParserStaysBoundedOnHugeAndOddAddresses) {
    // 4u << 20 makes a 4 MiB path.
    const std::string long_path = "https://cad.quorvanta.app/" + std::string(4u << 20, 'a');
    std::string many_dots = "https://";
    for (int i = 0; i < 200'000; ++i) {
        many_dots += "a.";
    }
    many_dots += "example/";
    std::string dot_segments = "https://cad.quorvanta.app";
    for (int i = 0; i < 200'000; ++i) {
        dot_segments += "/..";
    }
    const std::string percent = "https://cad.quorvanta.app/?" + std::string(1u << 20, '%');
    const std::string long_label = "https://" + std::string(1u << 20, 'x') + ".example/";
    // 100,000 lead bytes with no continuation byte make the host invalid UTF-8.
    const std::string idna = "https://" + std::string(100'000, '\xC3') + ".example/";
    std::string unicode_host = "https://";
    for (int i = 0; i < 50'000; ++i) {
        // Each pair is the UTF-8 encoding of é, so the host holds 50,000 non-ASCII characters.
        unicode_host += "\xC3\xA9";
    }
    unicode_host += ".example/";
    const std::string_view inputs[] = {long_path,  many_dots, dot_segments, percent,
                                       long_label, idna,      unicode_host};
    for (const std::string_view input : inputs) {
        // Only the first 40 characters are traced, so failure messages stay short for inputs of
        // megabytes.
        SCOPED_TRACE(input.substr(0, 40));
        const auto start = std::chrono::steady_clock::now();
        const auto url = base::parse_url(input);
        // An address that parses must read the same when its href is parsed again.
        if (url) {
            const auto again = base::parse_url(url->href());
            ASSERT_TRUE(again);
            EXPECT_EQ(again->href(), url->href());
        }
        // The bound covers both the first parse and the reparse of its href.
        EXPECT_LT(std::chrono::steady_clock::now() - start, time_limit());
    }
    // Dot segments never climb above the root.
    const auto climbed = base::parse_url(dot_segments);
    ASSERT_TRUE(climbed);
    // All 200,000 "/.." segments collapse into the root path "/".
    EXPECT_EQ(climbed->href(), "https://cad.quorvanta.app/");
}

}  // namespace
}  // namespace quorvanta
