/*
 * Checks how a release manifest's JSON text is read and how an update is chosen from it. The
 * reader checks the document's shape and the version, date and download fields, keeping notes and
 * the raw JSON alongside. Each failure has its own kind, and some have a fixed message.
 * choose_update then compares the manifest version with the running version. Only when that
 * version is newer does it pick the download for the first matching target name, or the top-level
 * download when the manifest has no platforms. Version strictness, RFC 3339 date-times and target
 * precedence are each covered in a table-driven test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <quorvanta/core/updates/installer.hpp>
#include <quorvanta/core/updates/manifest.hpp>

namespace quorvanta::core::updates {
namespace {

using base::Version;

// A bad version text is reported as a failure but still returns a default Version, so the rest of
// the test keeps running instead of aborting.
Version version(std::string_view text) {
    auto parsed = base::parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
}

TEST(ReleaseManifest, ReadsOrRefusesEachForm) {
    struct Case {
        const char* name;
        std::string body;
        // Expected: the version read, or the failure's kind (and text when given).
        std::string version;
        // The kind defaults to InvalidManifest, so rows that only leave `version` empty expect
        // that generic refusal, and their message is not checked.
        UpdateErrorKind error = UpdateErrorKind::InvalidManifest;
        std::string message = {};
    };
    const std::string single = R"("url": "https://cdn.example/q.zip", "signature": "c2ln")";
    // Leading lowercase "v" characters are stripped, however many there are, but a capital V is
    // refused. Duplicate keys inside unknown objects are ignored, while any repeated known key,
    // including inside a platform entry, is refused. A platform entry without a signature is a
    // generic manifest error, not MissingSignature, which is kept for the top-level download. Text
    // that does not parse as JSON, including an empty or truncated body, is NotJson, unlike
    // well-formed JSON of the wrong shape.
    const Case cases[] = {
        {"single platform", R"({"version": "0.3.0", )" + single + "}", "0.3.0"},
        {"leading v", R"({"version": "v0.3.0", )" + single + "}", "0.3.0"},
        {"several leading v", R"({"version": "vvv1.2.3-rc.1+b7", )" + single + "}",
         "1.2.3-rc.1+b7"},
        {"capital V", R"({"version": "V0.3.0", )" + single + "}", ""},
        {"two-part version", R"({"version": "0.3", )" + single + "}", ""},
        {"version as number", R"({"version": 3, )" + single + "}", ""},
        {"no version", "{" + single + "}", "", UpdateErrorKind::InvalidManifest,
         "missing field `version`"},
        {"notes, dates and unknown keys",
         R"({"version": "0.3.0", "notes": "Fixes", "pub_date": "2026-03-01T12:00:00.5+02:00",
             "extra": {"a": 1, "a": 2}, )" +
             single + "}",
         "0.3.0"},
        {"null notes", R"({"version": "0.3.0", "notes": null, )" + single + "}", "0.3.0"},
        {"notes as number", R"({"version": "0.3.0", "notes": 1, )" + single + "}", ""},
        {"date without time", R"({"version": "0.3.0", "pub_date": "2026-03-01", )" + single + "}",
         "", UpdateErrorKind::InvalidPubDate, "invalid value for `pub_date`: 2026-03-01"},
        {"no url", R"({"version": "0.3.0", "signature": "c2ln"})", "", UpdateErrorKind::MissingUrl,
         "the `url` field was not set on the updater response"},
        {"no signature", R"({"version": "0.3.0", "url": "https://cdn.example/q.zip"})", "",
         UpdateErrorKind::MissingSignature,
         "the `signature` field was not set on the updater response"},
        {"url that is no URL", R"({"version": "0.3.0", "url": "not a url", "signature": "c2ln"})",
         ""},
        {"platforms without top-level download",
         R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "https://x/a.exe",
             "signature": "c2ln"}}})",
         "0.3.0"},
        {"platform entry without signature",
         R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "https://x/a.exe"}}})",
         ""},
        {"platform entry with bad url",
         R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "::", "signature": "s"}}})",
         ""},
        {"platforms as list", R"({"version": "0.3.0", "platforms": []})", ""},
        {"repeated version", R"({"version": "0.3.0", "version": "9.0.0", )" + single + "}", "",
         UpdateErrorKind::InvalidManifest, "duplicate field `version`"},
        {"repeated url", R"({"version": "0.3.0", "url": "https://a/", )" + single + "}", ""},
        {"repeated platform",
         R"({"version": "0.3.0", "platforms": {"w": {"url": "https://a/", "signature": "s"},
             "w": {"url": "https://b/", "signature": "s"}}})",
         ""},
        {"repeated key in a platform entry",
         R"({"version": "0.3.0", "platforms": {"w": {"url": "https://a/", "url": "https://b/",
             "signature": "s"}}})",
         ""},
        {"not an object", R"(["0.3.0"])", ""},
        {"not JSON", "<html>Bad gateway</html>", "", UpdateErrorKind::NotJson},
        {"truncated JSON", R"({"version": "0.3.0", )", "", UpdateErrorKind::NotJson},
        {"empty body", "", "", UpdateErrorKind::NotJson},
    };
    // An empty expected version marks a row that must fail. Those rows check the kind and, only
    // when given, the exact message.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto manifest = read_release_manifest_text(row.body);
        if (!row.version.empty()) {
            ASSERT_TRUE(manifest) << manifest.error().message;
            // The version is checked after formatting, so the stripped "v" and any pre-release or
            // build suffix show in the comparison.
            EXPECT_EQ(base::format_version(manifest->version), row.version);
            continue;
        }
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().kind, row.error) << manifest.error().message;
        if (!row.message.empty()) {
            EXPECT_EQ(manifest.error().message, row.message);
        }
    }
}

TEST(ReleaseManifest, KeepsWhatTheRecordNeeds) {
    auto manifest = read_release_manifest_text(R"({
        "version": "0.3.0", "notes": "Fixes", "pub_date": "2026-03-01T12:00:00Z",
        "url": "https://ignored.example/", "signature": "ignored",
        "platforms": {
            "windows-x86_64": {"url": "https://cdn.example/q.exe", "signature": "d2lu"},
            "linux-x86_64": {"url": "https://cdn.example/q.AppImage", "signature": "bGlu"}}})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->pub_date, "2026-03-01T12:00:00Z");
    ASSERT_TRUE(manifest->platforms);
    EXPECT_EQ(manifest->platforms->size(), 2u);
    EXPECT_EQ(manifest->platforms->at("linux-x86_64"),
              (PlatformEntry{"https://cdn.example/q.AppImage", "bGlu"}));
    // With `platforms`, the top-level download is not used.
    EXPECT_FALSE(manifest->download);
    // The raw JSON document is kept alongside the typed fields, so keys read into the record can
    // also be looked up directly.
    EXPECT_EQ(manifest->json.at("notes"), "Fixes");
}

TEST(ReleaseManifest, Rfc3339DateTimes) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // Lowercase "t" and "z" are accepted, as are fractional seconds, a leap second of 60 and a
    // -00:00 offset. Day 29 of February passes only in a leap year, and each month's last day is
    // enforced. Refused: hour 24, minute 60, a space separator, a missing offset, an empty
    // fraction, an offset without a colon, trailing text and a single-digit month.
    const Case cases[] = {
        {"2026-03-01T12:00:00Z", true},
        {"2026-03-01t12:00:00z", true},
        {"2026-03-01T12:00:00.123456+05:30", true},
        {"2026-03-01T23:59:60-00:00", true},
        {"2024-02-29T00:00:00Z", true},
        {"2026-02-29T00:00:00Z", false},
        {"2026-04-31T00:00:00Z", false},
        {"2026-13-01T00:00:00Z", false},
        {"2026-03-01T24:00:00Z", false},
        {"2026-03-01T12:60:00Z", false},
        {"2026-03-01 12:00:00Z", false},
        {"2026-03-01T12:00:00", false},
        {"2026-03-01T12:00:00.Z", false},
        {"2026-03-01T12:00:00+0530", false},
        {"2026-03-01T12:00:00+05:30 ", false},
        {"2026-3-01T12:00:00Z", false},
        {"", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(is_rfc3339_date_time(row.text), row.ok);
    }
}

TEST(ChooseUpdate, OnlyAStrictlyGreaterVersionIsAnUpdate) {
    struct Case {
        std::string_view manifest_version;
        std::string_view running;
        bool update;
    };
    // Pre-release ordering follows semantic versioning. A pre-release sorts below its release, so
    // 0.2.1-beta.1 is no update over 0.2.1. Numeric parts compare as numbers, so 0.10.0 beats
    // 0.9.0 and beta.10 beats beta.9.
    const Case cases[] = {
        {"0.2.0", "0.2.0", false},
        {"0.1.9", "0.2.0", false},
        {"0.2.1", "0.2.0", true},
        {"0.10.0", "0.9.0", true},
        {"0.2.1-beta.1", "0.2.1", false},
        {"0.2.1-beta.1", "0.2.0", true},
        {"0.2.1-beta.2", "0.2.1-beta.1", true},
        {"0.2.1-beta.10", "0.2.1-beta.9", true},
        {"1.0.0", "0.99.99", true},
        {"v0.3.0", "0.2.0", true},
    };
    const std::vector<std::string> names = update_target_names(k_windows_nsis_target);
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.manifest_version) + " vs " + std::string(row.running));
        auto manifest = read_release_manifest_text(
            R"({"version": ")" + std::string(row.manifest_version) +
            R"(", "url": "https://cdn.example/q.zip", "signature": "c2ln"})");
        ASSERT_TRUE(manifest);
        // The result has two layers: the outer one fails on errors such as a missing platform, and
        // the inner optional is empty when the release is not newer.
        auto chosen = choose_update(*manifest, version(row.running), names);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->has_value(), row.update);
    }
}

TEST(ChooseUpdate, TakesTheFirstTargetPresent) {
    const std::vector<std::string> windows = update_target_names(k_windows_nsis_target);
    const std::vector<std::string> linux = update_target_names(k_linux_appimage_target);
    struct Case {
        const char* name;
        std::string platforms;
        const std::vector<std::string>* targets;
        std::string url;  // empty: the fallback failure
    };
    // Precedence comes from the order of the target list, not from the JSON order. In "bundle
    // entry first" the generic entry appears first in the text, yet the bundle-specific name wins
    // because update_target_names lists it first.
    const Case cases[] = {
        {"generic windows entry", R"({"windows-x86_64": {"url": "https://a/w", "signature": "s"}})",
         &windows, "https://a/w"},
        {"bundle entry first",
         R"({"windows-x86_64": {"url": "https://a/w", "signature": "s"},
             "windows-x86_64-nsis": {"url": "https://a/nsis", "signature": "s"}})",
         &windows, "https://a/nsis"},
        {"linux appimage",
         R"({"linux-x86_64": {"url": "https://a/l", "signature": "s"},
             "linux-x86_64-appimage": {"url": "https://a/ai", "signature": "s"}})",
         &linux, "https://a/ai"},
        {"only other systems",
         R"({"darwin-aarch64": {"url": "https://a/m", "signature": "s"},
             "linux-x86_64": {"url": "https://a/l", "signature": "s"}})",
         &windows, ""},
        {"empty platforms", "{}", &linux, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto manifest = read_release_manifest_text(R"({"version": "v0.3.0", "platforms": )" +
                                                   row.platforms + "}");
        ASSERT_TRUE(manifest) << manifest.error().message;
        // The manifest says "v0.3.0", but the chosen record reports "0.3.0", so the record carries
        // the formatted version, not the raw text.
        auto chosen = choose_update(*manifest, version("0.2.0"), *row.targets);
        if (row.url.empty()) {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().kind, UpdateErrorKind::PlatformNotFound);
            continue;
        }
        ASSERT_TRUE(chosen) << chosen.error().message;
        ASSERT_TRUE(chosen->has_value());
        EXPECT_EQ((*chosen)->download_url, row.url);
        EXPECT_EQ((*chosen)->version, "0.3.0");
        EXPECT_EQ((*chosen)->current_version, "0.2.0");
    }

    auto manifest = read_release_manifest_text(
        R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://a/", "signature": "s"}}})");
    ASSERT_TRUE(manifest);
    // The message lists every candidate target name in lookup order, joined by a comma and a
    // space.
    EXPECT_EQ(choose_update(*manifest, version("0.2.0"), windows).error().message,
              "None of the fallback platforms `windows-x86_64-nsis, windows-x86_64` were found in "
              "the response `platforms` object");
    // An older release is no update, whatever its platforms hold.
    auto old = choose_update(*manifest, version("0.3.0"), windows);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->has_value());
}

TEST(ChooseUpdate, TopLevelDownloadServesEveryTarget) {
    auto manifest = read_release_manifest_text(
        R"({"version": "0.3.0", "notes": "n", "url": "https://cdn.example/q.zip", "signature": "c2ln"})");
    ASSERT_TRUE(manifest);
    for (const UpdateTarget& target : {k_windows_nsis_target, k_linux_appimage_target}) {
        auto chosen = choose_update(*manifest, version("0.2.0"), update_target_names(target));
        ASSERT_TRUE(chosen && chosen->has_value());
        EXPECT_EQ((*chosen)->download_url, "https://cdn.example/q.zip");
        EXPECT_EQ((*chosen)->signature, "c2ln");
        // A download taken from the top level belongs to no platform entry, so its target name is
        // empty for every target.
        EXPECT_EQ((*chosen)->target, "");
        EXPECT_EQ((*chosen)->notes, "n");
    }
}

}  // namespace
}  // namespace quorvanta::core::updates
