/*
 * Checks that screen_to_json turns every Screen variant, and an absent screen, into one exact
 * compact JSON text. Comparing dump() output character for character pins down the member names,
 * their order and the escaping as well as the values.
 */
#include <gtest/gtest.h>

#include <quorvanta/app/screen.hpp>

namespace quorvanta::app {
namespace {

TEST(ScreenJson, EveryVariantHasItsCompactForm) {
    struct Case {
        std::optional<Screen> screen;
        const char* json;
    };
    // An empty optional becomes the bare JSON literal null, not an object. The Error row holds
    // embedded quotes, so its expected text shows them escaped with backslashes.
    const Case cases[] = {
        {std::nullopt, "null"},
        {screen::SignIn{}, R"({"screen":"sign_in","message":null})"},
        {screen::SignIn{"This computer was signed out."},
         R"({"screen":"sign_in","message":"This computer was signed out."})"},
        {screen::Waiting{"https://cad.quorvanta.app/desktop/authorize?x=1"},
         R"({"screen":"waiting","url":"https://cad.quorvanta.app/desktop/authorize?x=1"})"},
        {screen::SigningIn{}, R"({"screen":"signing_in"})"},
        {screen::Loading{}, R"({"screen":"loading"})"},
        {screen::Offline{}, R"({"screen":"offline"})"},
        {screen::Error{"Quorvanta \"cad\" failed."},
         R"({"screen":"error","message":"Quorvanta \"cad\" failed."})"},
    };
    for (const auto& row : cases) {
        // All rows share one assertion, so the expected text is traced to show which row failed.
        SCOPED_TRACE(row.json);
        EXPECT_EQ(screen_to_json(row.screen).dump(), row.json);
    }
}

}  // namespace
}  // namespace quorvanta::app
