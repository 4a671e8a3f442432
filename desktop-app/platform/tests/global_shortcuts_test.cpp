// Accelerator texts, shortcut ids and the registration front.

#include <gtest/gtest.h>

#include <set>

#include <quorvanta/platform/global_shortcuts.hpp>

namespace quorvanta::platform {
namespace {

std::vector<KeyCode> all_keys() {
    std::vector<KeyCode> keys;
    for (int value = 0; value < 0x100; ++value) {
        if (key_code_name(static_cast<KeyCode>(value))) {
            keys.push_back(static_cast<KeyCode>(value));
        }
    }
    return keys;
}

TEST(ParseShortcut, ReadsTheAcceleratorTextsOfTheHotkeyGrammar) {
    struct Case {
        std::string_view text;
        std::uint8_t modifiers;
        KeyCode key;
    };
    // The rows show that tokens match regardless of letter case, that Ctrl and Control both set
    // the control flag and may repeat, and that the key may come before its modifiers
    // ("KeyP+Alt+Control" gives the same result as "Control+Alt+KeyP").
    const Case cases[] = {
        {"Control+Alt+Shift+KeyA", k_modifier_control | k_modifier_alt | k_modifier_shift,
         KeyCode::KeyA},
        {"Control+Digit7", k_modifier_control, KeyCode::Digit7},
        {"Control+Digit0", k_modifier_control, KeyCode::Digit0},
        {"Control+Numpad5", k_modifier_control, KeyCode::Numpad5},
        {"Alt+PageDown", k_modifier_alt, KeyCode::PageDown},
        {"F13", 0, KeyCode::F13},
        {"Shift+F24", k_modifier_shift, KeyCode::F24},
        {"Control+F1", k_modifier_control, KeyCode::F1},
        {"Alt+F12", k_modifier_alt, KeyCode::F12},
        {"Pause", 0, KeyCode::Pause},
        {"Control+Delete", k_modifier_control, KeyCode::Delete},
        {"Alt+Shift+Digit0", k_modifier_alt | k_modifier_shift, KeyCode::Digit0},
        {"control+alt+keyz", k_modifier_control | k_modifier_alt, KeyCode::KeyZ},
        {"Ctrl+Control+Home", k_modifier_control, KeyCode::Home},
        {"KeyP+Alt+Control", k_modifier_control | k_modifier_alt, KeyCode::KeyP},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto shortcut = parse_shortcut(row.text);
        // ASSERT rather than EXPECT, since the next two lines dereference the result and an empty
        // one must stop this row first.
        ASSERT_TRUE(shortcut.has_value());
        EXPECT_EQ(shortcut->modifiers, row.modifiers);
        EXPECT_EQ(shortcut->key, row.key);
    }
}

TEST(ParseShortcut, RefusesTextsWithoutExactlyOneKnownKey) {
    struct Case {
        std::string_view text;
        ShortcutParseError error;
    };
    // Only the empty text yields Empty. An empty token from a doubled or trailing '+', a leading
    // space, a single-letter key, an out-of-range F or Numpad number and the key name "Escape"
    // each fall under UnknownToken instead.
    const Case cases[] = {
        {"", ShortcutParseError::Empty},
        {"Control+Alt", ShortcutParseError::NoKey},
        {"Control+KeyA+KeyB", ShortcutParseError::TwoKeys},
        {"Control+A", ShortcutParseError::UnknownToken},  // the combo form, not the code
        {"Control+KeyAA", ShortcutParseError::UnknownToken},
        {"Control+Key1", ShortcutParseError::UnknownToken},
        {"Control+F0", ShortcutParseError::UnknownToken},
        {"Control+F01", ShortcutParseError::UnknownToken},
        {"Control+F25", ShortcutParseError::UnknownToken},
        {"Control+Numpad10", ShortcutParseError::UnknownToken},
        {"Control+Super+KeyA", ShortcutParseError::UnknownToken},
        {"Control++KeyA", ShortcutParseError::UnknownToken},
        {"Control+KeyA+", ShortcutParseError::UnknownToken},
        {" Control+KeyA", ShortcutParseError::UnknownToken},
        {"Control+Escape", ShortcutParseError::UnknownToken},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        const auto shortcut = parse_shortcut(row.text);
        ASSERT_FALSE(shortcut.has_value());
        EXPECT_EQ(shortcut.error(), row.error);
    }
}

// Each id is fixed for its combination and differs from every other, and every shortcut rebuilt
// from its own text comes back unchanged.
TEST(ShortcutId, IsFixedAndDistinctForEveryCombinationAndSurvivesTheTextForm) {
    // Pinned: these ids are the contract between registration and press handling.
    EXPECT_EQ(parse_shortcut("Control+Alt+KeyP")->id(), 0x00060013u);
    EXPECT_EQ(parse_shortcut("Pause")->id(), 0x00000048u);
    EXPECT_EQ(parse_shortcut("Shift+F24")->id(), 0x00010073u);

    // Every byte value that key_code_name recognises is a key, and the expected count is 26 + 10 +
    // 10 + 24 + 7 = 77.
    const auto keys = all_keys();
    EXPECT_EQ(keys.size(), 26u + 10u + 10u + 24u + 7u);
    std::set<std::uint32_t> ids;
    // Modifier values 0 through 7 against the 77 keys make 616 shortcuts.
    for (std::uint8_t modifiers = 0; modifiers < 8; ++modifiers) {
        for (KeyCode key : keys) {
            const Shortcut shortcut{modifiers, key};
            // Text written by shortcut_text must parse back to an equal Shortcut, so the writer
            // and the parser agree on each key and modifier name.
            const std::string text = shortcut_text(shortcut);
            SCOPED_TRACE(text);
            const auto parsed = parse_shortcut(text);
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, shortcut);
            // The set's insert returns false for an id already seen, so any two combinations that
            // collide fail here.
            EXPECT_TRUE(ids.insert(shortcut.id()).second);
        }
    }
}

}  // namespace
}  // namespace quorvanta::platform
