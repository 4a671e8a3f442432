// The opener hands addresses to the default handler registered for their scheme: here a
// fake browser installed under the virtual desktop's XDG folders that logs its argument.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/files.hpp>
#include <quorvanta/test_support/gtk/services.hpp>

namespace quorvanta::platform::gtk {
namespace {

namespace fs = std::filesystem;

using test_support::read_text_file;
using test_support::write_text_file;

// Installs a fake browser, a desktop entry for it and a mimeapps.list default in the virtual
// desktop's XDG folders. It then checks which addresses the opener hands over and which it
// refuses.
TEST(GioOpener, LaunchesTheDefaultHandlerOfTheScheme) {
    const char* vd = testing::virtual_desktop_dir();
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (vd == nullptr || data_home == nullptr || config_home == nullptr) {
        GTEST_SKIP() << "needs the virtual desktop's XDG folders";
    }
    const fs::path log = fs::path(vd) / "fake-browser.log";
    const fs::path browser = fs::path(vd) / "fake-browser";
    // The script appends its first argument and a newline to the log, so each launch adds one
    // line.
    write_text_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    // The execute bit is needed for the Exec= launch.
    fs::permissions(browser, fs::perms::owner_all);
    // %u passes one URL. The entry claims http, https and mailto, but not file or tel.
    write_text_file(
        fs::path(data_home) / "applications" / "quorvanta-fake-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + browser.string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
            "x-scheme-handler/mailto;\nNoDisplay=true\n");
    write_text_file(fs::path(config_home) / "mimeapps.list",
                    "[Default Applications]\n"
                    "x-scheme-handler/http=quorvanta-fake-browser.desktop\n"
                    "x-scheme-handler/https=quorvanta-fake-browser.desktop\n"
                    "x-scheme-handler/mailto=quorvanta-fake-browser.desktop\n");

    const auto opener = create_opener();
    const std::string url = "https://cad.quorvanta.app/desktop/authorize?challenge=abc&state=xyz";
    ASSERT_TRUE(opener->open_url_in_browser(url));
    ASSERT_TRUE(opener->open_url_in_browser("mailto:dispatch@example.com"));
    // file: addresses are refused and must never reach the fake.
    EXPECT_FALSE(opener->open_url_in_browser("file:///etc/passwd"));

    // The launch is asynchronous: wait for the fake's log.
    ASSERT_TRUE(testing::iterate_until([&] {
        const std::string text = read_text_file(log);
        return text.find('\n') != std::string::npos &&
               text.find('\n', text.find('\n') + 1) != std::string::npos;
    }));
    const std::string text = read_text_file(log);
    EXPECT_NE(text.find(url + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("mailto:dispatch@example.com\n"), std::string::npos) << text;
    // Checked only after both launches have landed, so a late file: launch would not be missed.
    EXPECT_EQ(text.find("file:"), std::string::npos) << text;

    // tel: has no handler here: the system's failure comes back.
    const auto failed = opener->open_url_in_browser("tel:+15551234");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.empty());
}

}  // namespace
}  // namespace quorvanta::platform::gtk
