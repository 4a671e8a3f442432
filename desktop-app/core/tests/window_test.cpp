/*
 * Checks window_title: the page title is trimmed of ASCII and Unicode spaces and shown after the
 * product name and a dash, unless it is empty, equals the product name exactly (case counts),
 * contains :// or is exactly about:blank, in which case the bare product name is shown. Titles
 * longer than 200 characters are cut to 200.
 */
#include <gtest/gtest.h>

#include <string>

#include <quorvanta/core/window.hpp>

namespace quorvanta::core {
namespace {

// Builds count copies of piece, used for the over-long titles.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(WindowTitle, PrefixesThePageTitleUnlessItIsEmptyOrTheProductOrAnAddress) {
    struct Case {
        std::string page;
        std::string window;
    };
    const Case cases[] = {
        {"  Dispatch board \n", "Quorvanta - Dispatch board"},
        {"\u00a0\u2003Units\u3000", "Quorvanta - Units"},
        {"Quorvanta", "Quorvanta"},
        {" Quorvanta ", "Quorvanta"},
        {"QUORVANTA", "Quorvanta - QUORVANTA"},
        {"https://cad.quorvanta.app/c/abc", "Quorvanta"},
        {"Loading x://y", "Quorvanta"},
        {"about:blank", "Quorvanta"},
        {"About:blank", "Quorvanta - About:blank"},
        {"about", "Quorvanta - about"},
        {"", "Quorvanta"},
        {" \t\n", "Quorvanta"},
        {repeat("a", 250), "Quorvanta - " + repeat("a", 200)},
        {repeat("b", 200), "Quorvanta - " + repeat("b", 200)},
        // Characters, not bytes: two-byte and four-byte characters count as one each.
        {repeat("\u00e9", 201), "Quorvanta - " + repeat("\u00e9", 200)},
        {repeat("\U0001F6A8", 205), "Quorvanta - " + repeat("\U0001F6A8", 200)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.page);
        EXPECT_EQ(window_title(row.page), row.window);
    }
}

}  // namespace
}  // namespace quorvanta::core
