// Menu accelerator texts.

#include "../common/accelerator.hpp"

#include <gtest/gtest.h>

namespace quorvanta::platform {
namespace {

TEST(Accelerator, ParsesModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::optional<Accelerator> expected;
    };
    // Each row gives the expected Accelerator, whose four flags are Ctrl, Alt, Shift and Super in
    // that order. CmdOrCtrl and control set the first flag, Option the second, and key names come
    // back in one spelling: r gives R and pageup gives PageUp. Function keys run from F1 to F24
    // with no leading zero. A plus after a modifier is the key itself. A missing, second or blank
    // key gives no accelerator.
    const Case cases[] = {
        {"Ctrl+R", Accelerator{true, false, false, false, "R"}},
        {"CmdOrCtrl+r", Accelerator{true, false, false, false, "R"}},
        {"control+shift+F5", Accelerator{true, false, true, false, "F5"}},
        {"Alt+F24", Accelerator{false, true, false, false, "F24"}},
        {"Super+Delete", Accelerator{false, false, false, true, "Delete"}},
        {"Ctrl+pageup", Accelerator{true, false, false, false, "PageUp"}},
        // Letter case is ASCII's under every locale (also where tolower('I') is 'I').
        {"Ctrl+Insert", Accelerator{true, false, false, false, "Insert"}},
        {"SHIFT+F5", Accelerator{false, false, true, false, "F5"}},
        {"Ctrl+i", Accelerator{true, false, false, false, "I"}},
        {"OPTION+insert", Accelerator{false, true, false, false, "Insert"}},
        {"Ctrl++", Accelerator{true, false, false, false, "+"}},
        {"7", Accelerator{false, false, false, false, "7"}},
        {"", std::nullopt},
        {"Ctrl", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl+R+T", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F05", std::nullopt},
        {"Ctrl+Banana", std::nullopt},
        {"+R", std::nullopt},
        {"Ctrl+ ", std::nullopt},
    };
    for (const Case& row : cases) {
        // SCOPED_TRACE names the text of a failing row, since all rows run inside one test.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_accelerator(row.text), row.expected);
    }
}

}  // namespace
}  // namespace quorvanta::platform
