// The device key in the session's Secret Service (gnome-keyring in the virtual desktop).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include <quorvanta/app/signin.hpp>
#include <quorvanta/platform/gtk/services_gtk.hpp>

namespace quorvanta::app {
namespace {

// What another client of the Secret Service sees under the entry's attributes.
std::string lookup_with_secret_tool() {
    // Runs secret-tool with the entry's attributes; pclose is the deleter, so the child is waited
    // for when the pipe goes out of scope.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen("secret-tool lookup service Quorvanta user device-key 2>/dev/null", "r"), pclose);
    if (!pipe) {
        return "<no secret-tool>";
    }
    std::string out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        out += buffer.data();
    }
    return out;
}

TEST(DeviceKeyInKeyring, LandsUnderTheEntryAndGoesAgain) {
    auto store = platform::gtk::create_credential_store();
    // Starts from an empty keyring; deleting when nothing may be stored must succeed.
    ASSERT_TRUE(delete_device_key(*store));
    auto none = read_device_key(*store);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);

    const std::string key = "dk_live_\xC3\xA9\xF0\x9F\x94\x91";
    ASSERT_TRUE(store_device_key(*store, "first"));
    auto stored = store_device_key(*store, key);
    ASSERT_TRUE(stored) << stored.error();
    // The second store replaced the first, as a separate Secret Service client sees it.
    EXPECT_EQ(lookup_with_secret_tool(), key);
    auto read = read_device_key(*store);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, key);

    EXPECT_TRUE(delete_device_key(*store));
    EXPECT_TRUE(delete_device_key(*store));
    // After deletion other clients find nothing, and the repeated delete above still succeeded.
    EXPECT_EQ(lookup_with_secret_tool(), "");
    auto gone = read_device_key(*store);
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, std::nullopt);
}

}  // namespace
}  // namespace quorvanta::app
