// UTF-8 checks of the service fronts: well-formedness, UTF-16 length, repair.

#include "../common/services_text.hpp"

#include <gtest/gtest.h>

namespace quorvanta::platform::detail {
namespace {

TEST(ServicesText, MeasuresWellFormedTextAndRepairsIllFormedSubparts) {
    struct Case {
        std::string_view input;
        std::optional<std::size_t> utf16_units;
        std::string_view repaired;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"device-key", 10, "device-key"},
        {"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
        {"\xF0\x9F\x9A\x93", 2, "\xF0\x9F\x9A\x93"},  // outside the BMP: a surrogate pair
        {"\xC0\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong NUL
        {"\xED\xA0\x80", std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82"
         "A",
         std::nullopt,
         "\xEF\xBF\xBD"
         "A"},  // one maximal subpart
        {"a\xF5", std::nullopt, "a\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", std::nullopt,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xF0\x9F\x9A", std::nullopt, "\xEF\xBF\xBD"},        // truncated at the end
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.input)));
        EXPECT_EQ(utf16_length(row.input), row.utf16_units);
        EXPECT_EQ(make_valid_utf8(row.input), row.repaired);
    }
}

}  // namespace
}  // namespace quorvanta::platform::detail
