// Navigation handling of the main web view on the in-memory backend.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <quorvanta/app/hotkeys.hpp>
#include <quorvanta/app/nav.hpp>
#include <quorvanta/app/signin.hpp>
#include <quorvanta/test_support/app/test_app.hpp>

namespace quorvanta::app {
namespace {

using testing::TestApp;
namespace message = platform::window_message;

TEST(Navigation, EachDecisionActs) {
    // allowed is what guard_navigation returns; opened is whether the address went to the outside
    // opener.
    struct Case {
        const char* url;
        bool allowed;
        bool opened;
    };
    // An explicit default port still counts as the service's host. A longer host that merely
    // begins with it, plain http to it, and local hosts the shell does not serve are refused and
    // opened outside. File, deep-link and unparsable addresses are neither loaded nor opened.
    const Case cases[] = {
        {"about:blank", true, false},
        {"quorvanta-app://localhost/settings.html", true, false},
        {"https://cad.quorvanta.app/dispatch", true, false},
        {"https://cad.quorvanta.app:443/dispatch", true, false},
        {"https://example.com/page", false, true},
        {"https://cad.quorvanta.app.evil.example/", false, true},
        {"http://cad.quorvanta.app/", false, true},
        // A host under localhost that the shell does not serve: any local web server.
        {"http://quorvanta-app.localhost/index.html", false, true},
        {"https://quorvanta-app.localhost/settings.html", false, true},
        {"tel:+15550100", false, true},
        {"mailto:ops@example.com", false, true},
        {"file:///etc/passwd", false, false},
        {"quorvanta://auth?code=a&state=b", false, false},
        {"not a url", false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        // A fresh app for each row keeps each row's opener count separate.
        TestApp t;
        EXPECT_EQ(guard_navigation(t.app(), row.url), row.allowed);
        // Opening runs through the runtime, so the queue is drained before the opener is read.
        t.runtime.run_until_idle();
        EXPECT_EQ(t.opener->opened().size(), row.opened ? 1u : 0u);
    }
}

// The preview tells the shell what the guard would do, and a frame's load does nothing.
TEST(Navigation, ThePreviewAgreesWithTheGuardAndFramesLoadWithoutActing) {
    struct Case {
        const char* url;
        platform::NavigationPreview preview;
    };
    // page_loads says whether the main page may load the address and page_acts whether going there
    // does something, such as storing a community or opening it outside. frame_loads says whether
    // a frame may load it. Sign-in and signed-out pages act without loading, and mail and phone
    // links are refused in frames too.
    const Case cases[] = {
        {"about:blank", {.page_loads = true, .page_acts = false, .frame_loads = true}},
        {"quorvanta-app://localhost/index.html", {true, false, true}},
        {"https://cad.quorvanta.app/dispatch", {true, false, true}},
        {"https://cad.quorvanta.app/c/alpha", {true, true, true}},
        {"https://example.com/embed", {false, true, true}},
        {"http://quorvanta-app.localhost/index.html", {false, true, true}},
        {"https://cad.quorvanta.app/auth/login", {false, true, true}},
        {"https://cad.quorvanta.app/desktop/signed-out?reason=revoked", {false, true, true}},
        {"mailto:ops@example.com", {false, true, false}},
        {"tel:+15550100", {false, true, false}},
        {"file:///etc/passwd", {false, false, false}},
        {"data:text/html,hi", {false, false, false}},
        {"not a url", {false, false, false}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        TestApp t;
        const auto& origins = t.app().page_origins();
        EXPECT_EQ(preview_navigation(row.url, origins), row.preview);
        // The guard's answer for the main page must equal the preview's page_loads.
        EXPECT_EQ(guard_navigation(t.app(), row.url), row.preview.page_loads);

        // A second app has its main page on a service page and a stored device key, so any action
        // a frame's load triggered would show in its state.
        TestApp framed;
        ASSERT_EQ(framed.shell().page_navigates("main", "https://cad.quorvanta.app/dispatch"),
                  true);
        ASSERT_TRUE(store_device_key(framed.app(), "frame-key"));
        const auto jobs = framed.runtime.blocking_jobs_run();
        // The frame's answer follows frame_loads, but nothing else may follow. Nothing is opened,
        // no blocking job runs, no community is stored and the page address stays. The device key
        // also survives, even for the signed-out address that deletes it when the main page goes
        // there.
        EXPECT_EQ(framed.shell().frame_navigates("main", row.url), row.preview.frame_loads);
        framed.runtime.run_until_idle();
        EXPECT_TRUE(framed.opener->opened().empty());
        EXPECT_EQ(framed.runtime.blocking_jobs_run(), jobs);
        EXPECT_EQ(framed.state().community.get(), std::nullopt);
        EXPECT_EQ(framed.app().webview_url(platform::Window{"main"}).value_or(""),
                  "https://cad.quorvanta.app/dispatch");
        const auto key = read_device_key(framed.app());
        ASSERT_TRUE(key) << key.error();
        EXPECT_EQ(key->value_or(""), "frame-key");
    }
}

TEST(Navigation, EnteringACommunityStoresItsSlugOnce) {
    TestApp t;
    // Counting blocking jobs shows one community write for "alpha" and its subpage, then one more
    // for "bravo".
    const auto jobs = t.runtime.blocking_jobs_run();
    EXPECT_TRUE(guard_navigation(t.app(), "https://cad.quorvanta.app/c/alpha"));
    // A deeper address in the same community stores nothing new.
    EXPECT_TRUE(guard_navigation(t.app(), "https://cad.quorvanta.app/c/alpha/units"));
    t.runtime.run_until_idle();
    EXPECT_EQ(t.state().community.get(), std::optional<std::string>("alpha"));
    EXPECT_EQ(t.runtime.blocking_jobs_run(), jobs + 1);

    EXPECT_TRUE(guard_navigation(t.app(), "https://cad.quorvanta.app/c/bravo"));
    t.runtime.run_until_idle();
    EXPECT_EQ(t.state().community.get(), std::optional<std::string>("bravo"));
    EXPECT_EQ(t.runtime.blocking_jobs_run(), jobs + 2);
}

// Slugs are compared byte for byte: the same letters in other capitals are another
// community.
TEST(Navigation, ASlugInOtherCapitalsIsAnotherCommunity) {
    TestApp t;
    const auto jobs = t.runtime.blocking_jobs_run();
    EXPECT_TRUE(guard_navigation(t.app(), "https://cad.quorvanta.app/c/alpha"));
    // Byte-for-byte comparison makes this a new slug: a second write replaces the first, both in
    // state and in the community file.
    EXPECT_TRUE(guard_navigation(t.app(), "https://cad.quorvanta.app/c/Alpha"));
    t.runtime.run_until_idle();
    EXPECT_EQ(t.state().community.get(), std::optional<std::string>("Alpha"));
    EXPECT_EQ(read_community_file(t.app()), std::optional<std::string>("Alpha"));
    EXPECT_EQ(t.runtime.blocking_jobs_run(), jobs + 2);
}

TEST(Navigation, TheSignedOutPageDeletesTheDeviceKey) {
    TestApp t;
    ASSERT_TRUE(store_device_key(t.app(), "key-1"));
    ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/c/alpha"), true);
    // The signed-out page itself is not loaded (false), yet going there deletes the stored key.
    EXPECT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/desktop/signed-out"),
              false);
    t.runtime.run_until_idle();
    const auto key = read_device_key(t.app());
    ASSERT_TRUE(key) << key.error();
    // The read succeeds but holds no value: the key is gone, not unreadable.
    EXPECT_FALSE(key->has_value());
}

TEST(Navigation, TheSignedOutPageShowsTheSignInScreenWithItsText) {
    struct Case {
        const char* url;
        const char* message;
    };
    // With reason=revoked the message mentions the profile. Without a reason the plain message
    // shows.
    const Case cases[] = {
        {"https://cad.quorvanta.app/desktop/signed-out?reason=revoked",
         "This computer was signed out from your profile."},
        {"https://cad.quorvanta.app/desktop/signed-out", "This computer was signed out."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        TestApp t;
        ASSERT_EQ(t.shell().page_navigates("main", "https://cad.quorvanta.app/c/alpha"), true);
        EXPECT_EQ(t.shell().page_navigates("main", row.url), false);
        t.runtime.run_until_idle();
        EXPECT_EQ(t.state().screen.get(), std::optional<Screen>(screen::SignIn{row.message}));
        const auto commands = t.shell().window_commands("main");
        ASSERT_FALSE(commands.empty());
        // Along with the sign-in screen, the window's last command is a navigation.
        ASSERT_TRUE(std::holds_alternative<message::Navigate>(commands.back()));
    }
}

TEST(Navigation, NewWindowRequestsOpenOnlyOutsideAddresses) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"about:blank", false},
        {"quorvanta-app://localhost/index.html", false},
        {"https://cad.quorvanta.app/c/alpha", true},
        {"https://example.com/", true},
        {"file:///tmp/x", false},
        {"::", false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        TestApp t;
        // No row opens a window of the app: the request always returns false. Only service and
        // outside web addresses reach the outside opener.
        EXPECT_EQ(t.shell().page_requests_new_window("main", row.url), false);
        t.runtime.run_until_idle();
        EXPECT_EQ(t.opener->opened().size(), row.opened ? 1u : 0u);
    }
}

}  // namespace
}  // namespace quorvanta::app
