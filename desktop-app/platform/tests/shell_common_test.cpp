// Menus, the reply channel and the deep-link argument rule.

#include <gtest/gtest.h>

#include <quorvanta/platform/deep_link.hpp>
#include <quorvanta/platform/shell.hpp>

namespace quorvanta::platform {
namespace {

// menu_item fails for an empty id or label or an accelerator that does not parse; the accelerator
// is optional.
TEST(Menu, ItemsAreCheckedWhenMade) {
    EXPECT_TRUE(menu_item("reload", "Reload", true, "Ctrl+R"));
    EXPECT_FALSE(menu_item("", "Reload", true, std::nullopt));
    EXPECT_FALSE(menu_item("reload", "", true, std::nullopt));
    EXPECT_FALSE(menu_item("reload", "Reload", true, "Ctrl+Nope"));

    auto a = menu_item("a", "A", true, std::nullopt);
    auto b = menu_item("b", "B", true, std::nullopt);
    ASSERT_TRUE(a && b);
    // make_menu refuses two items with the same id.
    EXPECT_TRUE(make_menu({*a, *b}));
    EXPECT_FALSE(make_menu({*a, *a}));
}

TEST(CommandReply, AnswersOnceAndNeverLeavesThePageWaiting) {
    std::vector<CommandResult> answers;
    {
        // The callback takes the command's result; send returns true only on the first call.
        CommandReply reply("x", [&](CommandResult r) { answers.push_back(std::move(r)); });
        EXPECT_TRUE(reply.pending());
        EXPECT_TRUE(reply.send(nlohmann::json(1)));
        EXPECT_FALSE(reply.pending());
        // A second send is refused and never reaches the callback, so the page gets one answer.
        EXPECT_FALSE(reply.send(nlohmann::json(2)));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value(), nlohmann::json(1));

    answers.clear();
    {
        CommandReply dropped("get_settings",
                             [&](CommandResult r) { answers.push_back(std::move(r)); });
        // Moving hands the pending answer on: the moved-from reply no longer counts as pending, so
        // only the moved-to one answers at destruction, once, with an error naming the command.
        CommandReply moved = std::move(dropped);
        EXPECT_FALSE(dropped.pending());  // NOLINT(bugprone-use-after-move): checks the move
    }
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers[0]);
    EXPECT_EQ(answers[0].error(), "command get_settings ended without a reply");
}

TEST(DeepLink, OnlyExactlyOneLinkOfAConfiguredScheme) {
    const std::vector<std::string> schemes = {"quorvanta"};
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> link;
    };
    // A link counts only as the sole argument after the program path, with a configured scheme in
    // any case followed by "://"; it is returned unchanged. No argument, two links, another or
    // longer scheme, a bare scheme name, a flag or a leading digit give nothing.
    const Case cases[] = {
        {{"/usr/bin/quorvanta", "quorvanta://auth?code=1&state=2"},
         "quorvanta://auth?code=1&state=2"},
        {{"/usr/bin/quorvanta", "QUORVANTA://auth"}, "QUORVANTA://auth"},
        {{"/usr/bin/quorvanta"}, std::nullopt},
        {{}, std::nullopt},
        {{"/usr/bin/quorvanta", "quorvanta://a", "quorvanta://b"}, std::nullopt},
        {{"/usr/bin/quorvanta", "https://cad.quorvanta.app"}, std::nullopt},
        {{"/usr/bin/quorvanta", "quorvantax://auth"}, std::nullopt},
        {{"/usr/bin/quorvanta", "quorvanta"}, std::nullopt},
        {{"/usr/bin/quorvanta", "--flag"}, std::nullopt},
        {{"/usr/bin/quorvanta", "1quorvanta://auth"}, std::nullopt},
    };
    for (const Case& row : cases) {
        // The trace shows the first argument after the program path.
        SCOPED_TRACE(row.arguments.size() > 1 ? row.arguments[1] : "(none)");
        EXPECT_EQ(deep_link_from_arguments(row.arguments, schemes), row.link);
    }
}

}  // namespace
}  // namespace quorvanta::platform
