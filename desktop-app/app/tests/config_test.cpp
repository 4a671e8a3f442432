// The compiled-in permission table against the capability files it is written from.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <quorvanta/app/config.hpp>
#include <quorvanta/platform/permissions.hpp>

namespace quorvanta::app {
namespace {

// The shell's permissions a capability may name, by identifier: the command each allows.
const std::map<std::string, std::string>& shell_permissions() {
    static const std::map<std::string, std::string> permissions = {
        {"event:allow-listen", std::string(platform::k_event_listen_command)},
    };
    return permissions;
}

// Resolves the named capability files the way the shell would read them: every allow
// permission of the application or of the shell becomes a grant of its command for the
// capability's windows, local origin only; grants of one command from several capabilities
// list the windows of each, in the order the configuration names the capabilities.
std::vector<platform::CommandGrant> resolve_capability_files(const AppContext& context) {
    std::map<std::string, platform::CommandGrant> grants;
    for (const std::string& name : context.config.capabilities) {
        SCOPED_TRACE(name);
        const std::filesystem::path file =
            std::filesystem::path(QUORVANTA_CAPABILITIES_DIR) / (name + ".json");
        std::ifstream in(file);
        EXPECT_TRUE(in) << "no capability file " << file;
        const nlohmann::json capability = nlohmann::json::parse(in, nullptr, false);
        EXPECT_TRUE(capability.is_object());
        if (!capability.is_object()) {
            continue;
        }
        EXPECT_EQ(capability.value("identifier", ""), name);
        // Only the program's own page origin is ever granted anything.
        EXPECT_EQ(capability.value("local", false), true);
        EXPECT_FALSE(capability.contains("remote"));
        EXPECT_FALSE(capability.contains("webviews"));
        const auto windows = capability.value("windows", std::vector<std::string>{});
        for (const std::string& identifier :
             capability.value("permissions", std::vector<std::string>{})) {
            SCOPED_TRACE(identifier);
            std::string command;
            if (const auto shell = shell_permissions().find(identifier);
                shell != shell_permissions().end()) {
                command = shell->second;
            } else {
                const auto own =
                    std::find_if(context.permissions.begin(), context.permissions.end(),
                                 [&](const Permission& p) { return p.identifier == identifier; });
                EXPECT_NE(own, context.permissions.end()) << "unknown permission";
                EXPECT_TRUE(own == context.permissions.end() || own->allow)
                    << "deny permissions in a capability are not resolved";
                if (own == context.permissions.end() || !own->allow) {
                    continue;
                }
                command = own->command;
            }
            platform::CommandGrant& grant = grants[command];
            grant.command = command;
            grant.origin = platform::OriginKind::Local;
            grant.windows.insert(grant.windows.end(), windows.begin(), windows.end());
        }
    }
    std::vector<platform::CommandGrant> table;
    for (auto& [key, grant] : grants) {
        table.push_back(std::move(grant));
    }
    return table;
}

// "command local main,settings" for each grant, in table order.
std::vector<std::string> described(const std::vector<platform::CommandGrant>& table) {
    std::vector<std::string> lines;
    for (const auto& grant : table) {
        std::string line = grant.command;
        line += grant.origin == platform::OriginKind::Local ? " local" : " remote";
        for (const auto& origin : grant.remote_origins) {
            line += " " + origin;
        }
        for (std::size_t i = 0; i < grant.windows.size(); ++i) {
            line += (i == 0 ? " " : ",") + grant.windows[i];
        }
        for (const auto& webview : grant.webviews) {
            line += " webview " + webview;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST(AppContext, TheGrantTableIsWhatTheCapabilityFilesResolveTo) {
    const AppContext context = build_app_context(ui::built_in_assets());
    const std::vector<platform::CommandGrant> resolved = resolve_capability_files(context);
    ASSERT_FALSE(resolved.empty());
    EXPECT_EQ(described(context.grants), described(resolved));
    EXPECT_EQ(context.grants, resolved);
    // Every capability file is named by the configuration: none is left unread.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(QUORVANTA_CAPABILITIES_DIR)) {
        files.push_back(entry.path().stem().string());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> named = context.config.capabilities;
    std::sort(named.begin(), named.end());
    EXPECT_EQ(files, named);
}

}  // namespace
}  // namespace quorvanta::app
