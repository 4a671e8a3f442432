// System facts of this Linux host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <quorvanta/platform/gtk/services_gtk.hpp>

namespace quorvanta::platform::gtk {
namespace {

// One byte short of the buffer, so its zeroed last byte always ends the string.
TEST(LinuxSystemFacts, DescribeTheHostFromOsReleaseAndItsHostName) {
    const auto facts = create_system_facts();
    const OsDescription os = facts->os_description();
    EXPECT_EQ(os.type, OsType::Linux);
    EXPECT_FALSE(os.type_name.empty());
    EXPECT_EQ(os_description_text(os).rfind(os.type_name, 0), 0u);

    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string full(host);
    const auto name = facts->computer_name();
    ASSERT_TRUE(name.has_value());
    // The expected name is the host name up to its first dot; with no dot, find returns npos and
    // substr keeps it whole.
    EXPECT_EQ(*name, full.substr(0, full.find('.')));
}

}  // namespace
}  // namespace quorvanta::platform::gtk
