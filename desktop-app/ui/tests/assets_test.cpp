/*
 * Checks the built-in asset table against the UI source files. It covers key order, that each
 * stored file decompresses to its source bytes, and the script hashes, compared with
 * test::openssl_hash_source over the normalised sources. It also covers path resolution, content
 * types, the pages served through make_page_source, and append_script_sources on hand-written
 * policies.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/ui/assets.hpp>

#include "test_files.hpp"

namespace quorvanta::ui {
namespace {

// Must list keys in the order the table holds them; the first test compares the whole sequence.
constexpr std::string_view k_table_order[] = {
    "/index.html",
    "/app.js",
    "/app.css",
    "/settings.html",
    "/settings.js",
    "/settings.css",
    "/fonts/archivo-variable.woff2",
    "/fonts/public-sans-400.woff2",
    "/fonts/public-sans-500.woff2",
    "/fonts/public-sans-600.woff2",
    "/fonts/public-sans-700.woff2",
    "/fonts/OFL-Archivo.txt",
    "/fonts/OFL-PublicSans.txt",
};

// Normalises before hashing as script_hash does, so a CR LF checkout of the sources still matches
// the stored hashes.
std::string source_hash(std::string_view name) {
    return test::openssl_hash_source(normalize_line_endings(test::read_ui_file(name)));
}

// The configured policy with the two script hashes after 'self' in script-src.
std::string expected_page_policy() {
    return "default-src 'self'; script-src 'self' " + source_hash("settings.js") + " " +
           source_hash("app.js") +
           "; style-src 'self'; font-src 'self'; img-src 'self' data:; "
           "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
           "form-action 'none'";
}

// Returns the first header with this exact name, or empty when there is none, so a missing policy
// header fails the comparison.
std::string header(const platform::PageResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

TEST(AssetTable, HoldsTheThirteenFilesInTableOrder) {
    const AssetTable table = built_in_assets();
    std::vector<std::string_view> keys;
    for (const auto& asset : table.files()) {
        keys.push_back(asset.key);
    }
    EXPECT_EQ(keys,
              std::vector<std::string_view>(std::begin(k_table_order), std::end(k_table_order)));
}

TEST(AssetTable, EveryFileDecompressesToItsSourceBytes) {
    const AssetTable table = built_in_assets();
    for (const auto& source : test::k_sources) {
        SCOPED_TRACE(source.key);
        const Asset* asset = table.find(source.key);
        ASSERT_NE(asset, nullptr);
        const std::string expected = test_support::read_text_file(source.path);
        // An empty expected text would make the byte comparison meaningless, so it fails first.
        ASSERT_FALSE(expected.empty()) << source.path;
        const auto bytes = decompress(*asset);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        EXPECT_EQ(bytes->size(), expected.size());
        EXPECT_TRUE(*bytes == expected);
    }
}

TEST(AssetTable, TextFilesAreStoredSmallerThanTheirSources) {
    const AssetTable table = built_in_assets();
    for (const auto& asset : table.files()) {
        SCOPED_TRACE(asset.key);
        if (content_type_for(asset.key) != "font/woff2") {
            // Every text file must shrink to under half its size; woff2 fonts are skipped because
            // that format is already compressed.
            EXPECT_LT(asset.compressed.size() * 2, asset.size);
        }
    }
}

TEST(AssetTable, CorruptStoredBytesAreAnErrorNotAWrongFile) {
    const AssetTable table = built_in_assets();
    const Asset* css = table.find("/app.css");
    ASSERT_NE(css, nullptr);
    // Keeps only the first half of the compressed stream with the true size, so decompress must
    // report an error rather than return short content.
    std::vector<std::uint8_t> truncated(css->compressed.begin(),
                                        css->compressed.begin() + css->compressed.size() / 2);
    const Asset broken{css->key, truncated, css->size};
    EXPECT_FALSE(decompress(broken).has_value());
}

TEST(AssetTable, ResolvesRequestPathsInLookupOrder) {
    struct Case {
        std::string_view path;
        std::string_view key;
    };
    // Traces: "/fonts/" tries "/fonts/", "/fonts/.html" and "/fonts//index.html" and falls back.
    // "/SETTINGS" fails because keys compare case-sensitively. "/../settings.html" is not a stored
    // key, so it also gets the main page.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/settings", "/settings.html"},
        {"/settings.html", "/settings.html"},
        {"settings", "/settings.html"},
        {"/app.js", "/app.js"},
        {"/settings.css", "/settings.css"},
        {"/fonts/public-sans-600.woff2", "/fonts/public-sans-600.woff2"},
        {"/fonts/OFL-PublicSans.txt", "/fonts/OFL-PublicSans.txt"},
        // No file of their own: the main page.
        {"/app", "/index.html"},
        {"/fonts", "/index.html"},
        {"/fonts/", "/index.html"},
        {"/settings/", "/index.html"},
        {"//settings", "/index.html"},
        {"/SETTINGS", "/index.html"},
        {"/c/some-community", "/index.html"},
        {"/../settings.html", "/index.html"},
    };
    const AssetTable table = built_in_assets();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const Asset* asset = table.resolve(row.path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->key, row.key);
    }
}

TEST(AssetTable, ContentTypeFollowsTheFileKind) {
    struct Case {
        std::string_view key;
        std::string_view type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/settings.html", "text/html"},
        {"/app.js", "text/javascript"},
        {"/settings.css", "text/css"},
        {"/fonts/archivo-variable.woff2", "font/woff2"},
        {"/fonts/OFL-Archivo.txt", "text/plain"},
        {"/fonts/font.woff", "application/octet-stream"},
        {"/html", "application/octet-stream"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(content_type_for(row.key), row.type);
    }
}

TEST(AssetTable, ScriptHashesAreSettingsThenAppOfTheStoredScripts) {
    const AssetTable table = built_in_assets();
    ASSERT_EQ(table.script_hashes().size(), 2u);
    // settings.js comes first, matching the order of the embedded hash array.
    EXPECT_EQ(table.script_hashes()[0], source_hash("settings.js"));
    EXPECT_EQ(table.script_hashes()[1], source_hash("app.js"));
    // Neither page has page-specific hashes, so both policies carry only the two script hashes.
    EXPECT_TRUE(table.page_hashes("/index.html").empty());
    EXPECT_TRUE(table.page_hashes("/settings.html").empty());
}

TEST(PageSource, ServesBothPagesWithTheExactPolicy) {
    // Served pages must equal the configured default policy with both hashes inserted into its
    // script-src.
    const auto serve = make_page_source(built_in_assets(), std::string(k_default_csp));
    struct Case {
        std::string_view path;
        std::string_view file;
    };
    const Case cases[] = {{"", "index.html"}, {"/settings", "settings.html"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const platform::PageResponse response = serve(row.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, "text/html");
        EXPECT_EQ(header(response, "Content-Security-Policy"), expected_page_policy());
        // The policy is the only header an HTML page gets.
        EXPECT_EQ(response.headers.size(), 1u);
        EXPECT_TRUE(response.body == test::read_ui_file(row.file));
    }
}

TEST(PageSource, ServesOtherFilesWithoutAPolicy) {
    const auto serve = make_page_source(built_in_assets(), std::string(k_default_csp));
    const platform::PageResponse script = serve("/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_TRUE(script.headers.empty());
    EXPECT_TRUE(script.body == test::read_ui_file("app.js"));

    const platform::PageResponse font = serve("/fonts/archivo-variable.woff2");
    EXPECT_EQ(font.content_type, "font/woff2");
    // A woff2 file starts with the signature "wOF2", so this body is the font bytes.
    EXPECT_EQ(font.body.substr(0, 4), "wOF2");
}

TEST(Policy, AppendsScriptSourcesToScriptSrcOnly) {
    const std::vector<std::string> hashes{"'sha256-A='", "'sha256-B='"};
    struct Case {
        std::string_view policy;
        std::string_view expected;
    };
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'; style-src 'self'",
         "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self'"},
        // Names are case-insensitive; surrounding white space and empty directives go.
        {"  SCRIPT-SRC  'self' ;; img-src data: ;",
         "SCRIPT-SRC  'self' 'sha256-A=' 'sha256-B='; img-src data:"},
        // Only the first script-src counts; a later one is left as it is.
        {"script-src 'self'; script-src 'none'",
         "script-src 'self' 'sha256-A=' 'sha256-B='; script-src 'none'"},
        // script-src-elem is another directive.
        {"script-src-elem 'self'; script-src 'self'",
         "script-src-elem 'self'; script-src 'self' 'sha256-A=' 'sha256-B='"},
        // Without script-src, one is added that keeps what default-src allowed.
        {"default-src 'self' data:; object-src 'none'",
         "default-src 'self' data:; object-src 'none'; script-src 'self' data: 'sha256-A=' "
         "'sha256-B='"},
        {"object-src 'none'", "object-src 'none'; script-src 'sha256-A=' 'sha256-B='"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.policy);
        EXPECT_EQ(append_script_sources(row.policy, hashes), row.expected);
    }
    // With no sources the policy comes back unchanged, and no script-src is added.
    EXPECT_EQ(append_script_sources("default-src 'self'", {}), "default-src 'self'");
}

}  // namespace
}  // namespace quorvanta::ui
