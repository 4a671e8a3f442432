// The URL parser's hosts against the web engine's own URL parser (`new URL()` in a real web
// view) and against the URL Standard's reference parser (url_reference/, run with node): the
// parser gives the engine's answer on every row, and the rows where the reference answers
// otherwise than the engine are exactly the ones that say why.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/base/text.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/test_support/gtk/web_view.hpp>
#include <quorvanta/test_support/processes.hpp>
#include <quorvanta/test_support/time_factor.hpp>

namespace quorvanta::base {
namespace {

using nlohmann::json;
using Answer = std::optional<std::string>;  // the href, or none for a failure

// Whose answer the parser gives where the reference and the engine differ.
enum class Follows { both, reference, engine };

struct Row {
    std::string host;
    Follows follows = Follows::both;
    const char* why = nullptr;  // why the reference and the engine differ
};

std::string repeat(std::string_view text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

const char* const k_later_uts46 =
    "a change of UTS #46 or Unicode after the engine's ICU 72 tables (Unicode 15.0), which the "
    "parser applies on top of the same tables";

std::vector<Row> rows() {
    return {
        {"\u00C9XAMPLE.com"},
        {"fa\u00DF.de"},               // nontransitional: "ß" stays
        {"1\u00E9.\u05D0"},            // bidi across labels
        {"\u05D01\u0663"},             // bidi rule 4 inside a right-to-left label
        {"\u2474\u00E9"},              // maps to ASCII symbols
        {"\u00E9.xn---9ca"},           // Punycode with a leading "-"
        {"\u00E9.xn--a"},              // Punycode of ASCII only
        {"\u05D0\u0489"},              // a mark only IDNA2008 refuses
        {"\uFF0Da"},                   // fullwidth hyphen at a label's edge
        {repeat("\u05D0", 64) + "1"},  // long right-to-left label
        {repeat("\u00E9", 100)},       // long label
        {"a\u200Db"},                  // joiner without a virama
        {"\u0915\u094D\u200D\u0915"},  // joiner after a virama
        {"a\u9FF9"},                   // Unicode 14
        {"xn--a", Follows::reference,
         "the URL Standard only lower-cases an all-ASCII domain (for web compatibility); the "
         "engine decodes its Punycode labels"},
        {"\u00E9.xn--xn---epa", Follows::reference,
         "since UTS #46 15.1 a decoded label must not begin with \"xn--\"; ICU 72 reports it as "
         "a hyphen error, which the engine ignores"},
        {"\u1E9E\u00E9", Follows::reference, k_later_uts46},      // maps to "ß", not "ss"
        {"a\u3164b", Follows::reference, k_later_uts46},          // ignored
        {"a\u1806", Follows::reference, k_later_uts46},           // valid
        {"\u05D0\U0001171E", Follows::reference, k_later_uts46},  // now bidi class L
        {repeat("\u00E9", 1001), Follows::engine,
         "ICU's Punycode takes at most 1000 code points a label (the URL Standard sets no "
         "limit)"},
        {"a\U0002EBF0", Follows::engine,
         "assigned in Unicode 15.1, after the engine's and the parser's tables (ICU 72)"},
        {"\U00013D0D.com", Follows::engine,
         "assigned in Unicode 16.0, after the engine's and the parser's tables (ICU 72)"},
    };
}

std::string url_of(const std::string& host) {
    return "http://" + host + "/";
}

Answer ours(const std::string& host) {
    const auto url = parse_url(url_of(host));
    return url ? Answer(std::string(url->href())) : std::nullopt;
}

// At most 60 characters of a URL, for the report.
std::string shorten(std::string_view url) {
    const std::string_view head = truncate_chars(url, 60);
    return head.size() == url.size() ? std::string(url) : std::string(head) + "\u2026";
}

std::string describe(const Answer& answer) {
    return answer ? shorten(*answer) : std::string("failure");
}

// `new URL()` of every URL in a web view; none when the engine gave no answer in time.
std::optional<std::vector<Answer>> engine_answers(const std::vector<std::string>& urls) {
    using platform::gtk::testing::iterate_until;
    GtkWidget* window = gtk_offscreen_window_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, "<!doctype html><title>hosts</title>", "about:blank");
    std::optional<std::vector<Answer>> answers;
    const auto limit = std::chrono::seconds(60);
    const auto loaded = [&] {
        const char* title = webkit_web_view_get_title(view);
        return !webkit_web_view_is_loading(view) && title != nullptr &&
               std::string_view(title) == "hosts";
    };
    if (iterate_until(loaded, limit)) {
        const auto run = platform::gtk::testing::run_script(
            view,
            "return " + json(urls).dump() +
                ".map(u => { try { return new URL(u).href; } catch (e) { return null; } });",
            limit);
        if (!run.ok) {
            ADD_FAILURE() << "the script failed: " << run.error;
        } else {
            answers.emplace();
            for (const auto& href : run.value) {
                answers->push_back(href.is_string() ? Answer(href.get<std::string>())
                                                    : std::nullopt);
            }
        }
    }
    gtk_widget_destroy(window);
    return answers;
}

// The reference parser's answers, through its line protocol.
std::optional<std::vector<Answer>> reference_answers(const std::vector<std::string>& urls) {
    const std::filesystem::path folder = QUORVANTA_URL_REFERENCE_DIR;
    if (!std::filesystem::exists(folder / "node_modules" / "whatwg-url")) {
        ADD_FAILURE() << "the reference URL parser is not installed: run bash tools/prepare.sh";
        return std::nullopt;
    }
    const std::filesystem::path input = std::filesystem::path(testing::TempDir()) / "hosts.jsonl";
    std::string lines;
    for (const auto& url : urls) {
        lines += json{{"input", url}, {"base", nullptr}}.dump() + "\n";
    }
    test_support::write_text_file(input, lines);
    const auto output = test_support::run_shell(
        "node '" + (folder / "reference.js").string() + "' < '" + input.string() + "'",
        test_support::scaled(std::chrono::seconds(60)));
    if (!output) {
        ADD_FAILURE() << "the reference parser did not answer";
        return std::nullopt;
    }
    std::vector<Answer> answers;
    std::size_t begin = 0;
    while (begin < output->size()) {
        const std::size_t end = output->find('\n', begin);
        const auto line = json::parse(output->substr(begin, end - begin));
        answers.push_back(line.contains("href") ? Answer(line["href"].get<std::string>())
                                                : std::nullopt);
        begin = end == std::string::npos ? output->size() : end + 1;
    }
    return answers;
}

TEST(UrlEngine, ParsesHostsAsTheWebEngineDoes) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    const auto table = rows();
    std::vector<std::string> urls;
    for (const auto& row : table) {
        urls.push_back(url_of(row.host));
    }
    const auto engine = engine_answers(urls);
    ASSERT_TRUE(engine) << "the web view gave no answer";
    const auto reference = reference_answers(urls);
    ASSERT_TRUE(reference);
    ASSERT_EQ(engine->size(), table.size());
    ASSERT_EQ(reference->size(), table.size());

    std::string differences;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(row.host);
        const Answer& theirs = (*engine)[i];
        const Answer& standard = (*reference)[i];
        const bool differ = theirs != standard;
        EXPECT_EQ(differ, row.why != nullptr)
            << "engine " << describe(theirs) << ", reference " << describe(standard);
        EXPECT_EQ(ours(row.host), row.follows == Follows::reference ? standard : theirs)
            << "engine " << describe(theirs) << ", reference " << describe(standard);
        if (differ) {
            differences += "  " + shorten(url_of(row.host)) + ": engine " + describe(theirs) +
                           ", reference " + describe(standard) + "; the parser follows the " +
                           (row.follows == Follows::reference ? "reference" : "engine") + ": " +
                           (row.why ? row.why : "?") + "\n";
        }
    }
    std::cout << "rows where the reference differs from the engine:\n" << differences;
}

}  // namespace
}  // namespace quorvanta::base
