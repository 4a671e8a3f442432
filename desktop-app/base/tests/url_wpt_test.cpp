// The web-platform-tests URL data: every parsing case, domain-to-ASCII case and UTF-8
// percent-encoding case, run the way the suite's own harness runs them.

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>

#include "url_test_data.hpp"

namespace quorvanta::base {
namespace {

// QUORVANTA_URL_TESTDATA must be defined at compile time as the folder that holds the data files;
// every test here loads from that folder.
const std::filesystem::path k_data_folder = QUORVANTA_URL_TESTDATA;

// The data file as JSON, or none (and the test is skipped) when the folder is absent.
std::optional<nlohmann::json> load(const std::string& name) {
    const std::filesystem::path path = k_data_folder / name;
    // Binary mode passes the bytes through untranslated on every platform, so the UTF-8 text
    // reaches the JSON reader as stored.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    // Lone-surrogate escapes are rewritten first because nlohmann::json::parse rejects them. Text
    // that is still not valid JSON makes parse throw, which fails the test instead of skipping it.
    return nlohmann::json::parse(url_test::replace_lone_surrogates(text.str()));
}

// Declares var in the enclosing test body. When the file cannot be opened, GTEST_SKIP returns from
// that body, so the statements after the macro run only when data exists.
#define LOAD_OR_SKIP(var, name)                                                           \
    const auto var = load(name);                                                          \
    if (!var) {                                                                           \
        GTEST_SKIP() << "URL test data not found: " << (k_data_folder / (name)).string(); \
    }

std::string search_of(const Url& url) {
    // An empty query() gives an empty string, as the suite's search does; otherwise the query is
    // prefixed with ?.
    return url.query().empty() ? std::string() : "?" + std::string(url.query());
}

std::string hash_of(const Url& url) {
    return url.fragment().empty() ? std::string() : "#" + std::string(url.fragment());
}

std::string host_of(const Url& url) {
    std::string host(url.host());
    // Matches the suite's host attribute: the hostname plus a colon and the port whenever port()
    // holds one. For example, host a with port 8080 gives "a:8080".
    if (const auto port = url.port()) {
        host += ":" + std::to_string(*port);
    }
    return host;
}

std::string port_of(const Url& url) {
    const auto port = url.port();
    return port ? std::to_string(*port) : std::string();
}

// Counts the cases of one data file and collects the failures.
class Tally {
  public:
    // m_file is a view, so the name passed in must outlive the Tally. Every caller here passes a
    // string literal or a view of one.
    explicit Tally(std::string_view file) : m_file(file) {}

    void record(bool ok, const std::string& what) {
        if (ok) {
            ++m_passed;
        } else {
            ++m_failed;
            // Each failure adds one line to the report that finish attaches to its expectation.
            m_report += what + "\n";
        }
    }

    // A case whose input holds a code point newer than the parser's IDNA tables, which
    // refuse it (as the web engine's, the same library's, do).
    void record_newer(bool ok, const std::string& what) {
        // Counted separately only for the summary line. The case still counts as passed or failed,
        // so such an input that does parse counts as a failure.
        ++m_newer;
        record(ok, what);
    }

    void finish() const {
        std::cout << m_file << ": " << m_passed << " passed, " << m_failed << " failed";
        if (m_newer > 0) {
            std::cout << " (" << m_newer << " with code points newer than the parser's, refused)";
        }
        std::cout << "\n";
        // One expectation per file: every case runs and is counted first, and the message then
        // lists all failures together.
        EXPECT_EQ(m_failed, 0) << m_report;
    }

  private:
    std::string_view m_file;
    int m_passed = 0;
    int m_failed = 0;
    int m_newer = 0;
    std::string m_report;
};

// Compares every part the suite checks; returns the differences.
std::string differences(const Url& url, const nlohmann::json& expected) {
    std::string out;
    auto check = [&](const char* key, const std::string& actual) {
        // Only keys present in the expected row are compared. get<std::string> throws if a present
        // value is not a string.
        if (expected.contains(key) && expected[key].get<std::string>() != actual) {
            out += std::string(" ") + key + ": got \"" + actual + "\" want \"" +
                   expected[key].get<std::string>() + "\"";
        }
    };
    check("href", std::string(url.href()));
    // The suite's protocol keeps the trailing colon, so scheme https is compared as "https:".
    check("protocol", std::string(url.scheme()) + ":");
    check("username", std::string(url.username()));
    check("password", std::string(url.password()));
    check("host", host_of(url));
    check("hostname", std::string(url.host()));
    check("port", port_of(url));
    check("pathname", std::string(url.path()));
    check("search", search_of(url));
    check("hash", hash_of(url));
    check("origin", url_origin(url));
    return out;
}

TEST(UrlWebPlatformTests, ParsesEveryCaseOfUrlTestData) {
    LOAD_OR_SKIP(cases, "urltestdata.json");
    Tally tally("urltestdata.json");
    for (const auto& row : *cases) {
        if (!row.is_object()) {
            continue;
        }
        const std::string input = row["input"].get<std::string>();
        // value() returns false when the row has no failure key.
        const bool expect_failure = row.value("failure", false);
        std::optional<Url> base;
        bool base_failed = false;
        // A null base means the input is parsed on its own. A base string that fails to parse is
        // remembered, so the input is not parsed against it.
        if (row["base"].is_string()) {
            base = parse_url(row["base"].get<std::string>());
            base_failed = !base;
        }
        // When the base failed, url stays empty, so only a row marked failure can pass.
        const auto url = base_failed ? std::nullopt : parse_url(input, base ? &*base : nullptr);
        // dump writes the base as JSON, so a null base shows as null and a string keeps its
        // quotes.
        const std::string label = "input \"" + input + "\" base " + row["base"].dump();
        if (expect_failure) {
            tally.record(!url, label + ": parsed as \"" +
                                   (url ? std::string(url->href()) : std::string()) +
                                   "\", want failure");
            continue;
        }
        if (!url) {
            tally.record(false,
                         label + ": failed, want \"" + row["href"].get<std::string>() + "\"");
            continue;
        }
        std::string diff = differences(*url, row);
        // The serialization also parses to itself.
        const auto again = parse_url(url->href());
        if (!again || again->href() != url->href()) {
            diff += " serialization does not parse back to itself";
        }
        tally.record(diff.empty(), label + ":" + diff);
    }
    tally.finish();
}

// Unassigned in the parser's Unicode version, and no noncharacter.
bool has_code_point_newer_than_parser(std::string_view text) {
    for (const char32_t cp : decode_utf8(text)) {
        // Noncharacters are permanently unassigned, so they are skipped: U+FDD0 to U+FDEF, and the
        // last two code points of each plane. The mask test matches these; for example, U+1FFFE
        // and U+1FFFF both give 0x1FFFE & 0xFFFE == 0xFFFE.
        const bool noncharacter = (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
        // u_charType answers from the ICU linked into the test, so "newer" is measured against
        // that ICU's Unicode version.
        if (!noncharacter && u_charType(static_cast<UChar32>(cp)) == U_UNASSIGNED) {
            return true;
        }
    }
    return false;
}

// toascii.json and IdnaTestV2.json: each input as the host of "https://{input}/x".
void run_host_cases(const nlohmann::json& cases, std::string_view name) {
    Tally tally(name);
    for (const auto& row : cases) {
        if (!row.is_object()) {
            continue;
        }
        const std::string input = row["input"].get<std::string>();
        if (input.empty()) {
            continue;  // An empty host cannot be written as a URL.
        }
        // Embedding the host in a full URL makes the test check that the /x path survives and
        // compare the whole href, which catches input that spills out of the host.
        const auto url = parse_url("https://" + input + "/x");
        const std::string label = "input \"" + input + "\"";
        // Checked before the data's output: such a case is expected to fail whatever output the
        // row gives.
        if (has_code_point_newer_than_parser(input)) {
            tally.record_newer(!url, label +
                                         ": holds a code point newer than the parser's "
                                         "tables, want failure");
            continue;
        }
        // A null output means the data expects the host to be rejected.
        if (row["output"].is_null()) {
            tally.record(!url, label + ": got host \"" +
                                   (url ? std::string(url->host()) : std::string()) +
                                   "\", want failure");
            continue;
        }
        const std::string output = row["output"].get<std::string>();
        if (!url) {
            tally.record(false, label + ": failed, want \"" + output + "\"");
            continue;
        }
        tally.record(
            url->host() == output && url->path() == "/x" &&
                url->href() == "https://" + output + "/x",
            label + ": got \"" + std::string(url->href()) + "\", want host \"" + output + "\"");
    }
    tally.finish();
}

TEST(UrlWebPlatformTests, ConvertsEveryDomainOfToAscii) {
    LOAD_OR_SKIP(cases, "toascii.json");
    run_host_cases(*cases, "toascii.json");
}

TEST(UrlWebPlatformTests, ConvertsEveryDomainOfIdnaTestV2) {
    LOAD_OR_SKIP(cases, "IdnaTestV2.json");
    run_host_cases(*cases, "IdnaTestV2.json");
}

TEST(UrlWebPlatformTests, PercentEncodesEveryUtf8CaseOfQueryAndFragment) {
    LOAD_OR_SKIP(cases, "percent-encoding.json");
    Tally tally("percent-encoding.json");
    for (const auto& row : *cases) {
        if (!row.is_object()) {
            continue;
        }
        const std::string input = row["input"].get<std::string>();
        // Only the utf-8 column of the output is checked.
        const std::string output = row["output"]["utf-8"].get<std::string>();
        // The same input goes into both the query and the fragment, so one parse checks both
        // against the single expected output.
        const auto url = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
        tally.record(url && url->query() == output && url->fragment() == output,
                     "input \"" + input + "\": got \"" +
                         (url ? std::string(url->href()) : std::string("failure")) + "\"");
    }
    tally.finish();
}

}  // namespace
}  // namespace quorvanta::base
