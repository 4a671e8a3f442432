/*
 * Tests hotkey parsing, which normalises a combination to the Ctrl, Alt, Shift order with a
 * canonical key name or refuses it with the first failing token. It also covers the user text for
 * each error, splitting into tokens, conversion to key-code names, bindings_for, which gathers
 * panic, focus and one community's status keys while keeping the first binding of each
 * combination, and validate, which reports problems in order and normalises settings in place.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <quorvanta/core/hotkeys.hpp>

namespace quorvanta::core {

// Defined in the types' namespace so gtest finds these printers and shows readable values in
// failures.
void PrintTo(const HotkeyError& error, std::ostream* out) {
    *out << hotkey_error_text(error);
}

void PrintTo(const HotkeyBinding& binding, std::ostream* out) {
    // Names are chosen by the numeric value of action.kind, so they line up only while the
    // enumerators are Panic, Focus and Status at 0, 1 and 2.
    static constexpr const char* k_actions[] = {"Panic", "Focus", "Status"};
    *out << binding.combo << " -> " << k_actions[binding.action.kind];
    if (binding.action.kind == HotkeyAction::Status) {
        *out << "(" << binding.action.status_id << ")";
    }
}

namespace {

// An empty combo marks a row that must be refused with error.
struct ParseCase {
    std::string input;
    std::string combo;  // when accepted
    HotkeyError error;  // when refused (combo empty)
};

// Modifiers are ordered Ctrl, Alt, Shift, with synonyms and repeats merged and Unicode spaces
// trimmed. Pause and F13 to F24 may go without Ctrl or Alt, but other keys, F12 included, need one
// of them. Tokens fail in order: a second key is OneKey before its name is checked, so
// "Ctrl+A+Banana" is OneKey and "Ctrl+Banana+A" names Banana. Windows key synonyms all report "The
// Windows key", unknown keys are echoed as typed but trimmed, and reserved combinations are
// reported normalised.
TEST(ParseHotkey, NormalisesOrRefusesWithTheFirstFailingToken) {
    const ParseCase cases[] = {
        // Normalisation: order, case, synonyms, repeated modifiers, white space.
        {"ctrl + shift + a", "Ctrl+Shift+A", {}},
        {"a+shift+ctrl", "Ctrl+Shift+A", {}},
        {"Control+Option+x", "Ctrl+Alt+X", {}},
        {"CTRL+CTRL+b", "Ctrl+B", {}},
        {"\u00a0Alt\u3000+\t9 ", "Alt+9", {}},
        {"Alt+B+Ctrl", "Ctrl+Alt+B", {}},
        {"Ctrl+Alt+Shift+A", "Ctrl+Alt+Shift+A", {}},
        // Keys that go without Ctrl or Alt.
        {"Pause", "Pause", {}},
        {"Shift+Pause", "Shift+Pause", {}},
        {"f13", "F13", {}},
        {"Shift+F24", "Shift+F24", {}},
        // Function keys and the number pad.
        {"Ctrl+F1", "Ctrl+F1", {}},
        {"Ctrl+f24", "Ctrl+F24", {}},
        {"Alt+F", "Alt+F", {}},
        {"ctrl+numpad7", "Ctrl+Num7", {}},
        {"Ctrl+num7", "Ctrl+Num7", {}},
        // Named keys and their short forms.
        {"ctrl+pgdn", "Ctrl+PageDown", {}},
        {"Ctrl+PageUp", "Ctrl+PageUp", {}},
        {"alt+pgup", "Alt+PageUp", {}},
        {"Ctrl+Ins", "Ctrl+Insert", {}},
        {"Ctrl+del", "Ctrl+Delete", {}},
        {"Alt+home", "Alt+Home", {}},
        {"Alt+END", "Alt+End", {}},
        // Letter case is ASCII's under every locale (also where toupper('i') is 'i').
        {"ctrl+alt+i", "Ctrl+Alt+I", {}},
        {"SHIFT+option+insert", "Alt+Shift+Insert", {}},
        {"Ctrl+Shift+INSERT", "Ctrl+Shift+Insert", {}},
        // One more modifier makes a reserved combination free.
        {"Ctrl+Shift+C", "Ctrl+Shift+C", {}},
        {"Ctrl+Alt+F4", "Ctrl+Alt+F4", {}},
        {"Ctrl+Alt+Shift+Delete", "Ctrl+Alt+Shift+Delete", {}},

        {"", "", {HotkeyError::Empty, ""}},
        {"   ", "", {HotkeyError::Empty, ""}},
        {"+", "", {HotkeyError::Empty, ""}},
        {" + + ", "", {HotkeyError::Empty, ""}},
        {"Ctrl", "", {HotkeyError::OneKey, ""}},
        {"Ctrl+Shift", "", {HotkeyError::OneKey, ""}},
        {"Ctrl++", "", {HotkeyError::OneKey, ""}},
        {"Ctrl+A+B", "", {HotkeyError::OneKey, ""}},
        {"Ctrl+A+Banana", "", {HotkeyError::OneKey, ""}},
        {"Ctrl+Banana+A", "", {HotkeyError::Unsupported, "Banana"}},
        {"Win+A", "", {HotkeyError::Unsupported, "The Windows key"}},
        {"Ctrl+Super+A", "", {HotkeyError::Unsupported, "The Windows key"}},
        {"Ctrl+A+Cmd", "", {HotkeyError::Unsupported, "The Windows key"}},
        {"ctrl+meta+a", "", {HotkeyError::Unsupported, "The Windows key"}},
        {"command+a", "", {HotkeyError::Unsupported, "The Windows key"}},
        {"Ctrl+Windows", "", {HotkeyError::Unsupported, "Windows"}},
        {"A", "", {HotkeyError::NeedsCtrlOrAlt, ""}},
        {"Shift+A", "", {HotkeyError::NeedsCtrlOrAlt, ""}},
        {"F12", "", {HotkeyError::NeedsCtrlOrAlt, ""}},
        {"Shift+Home", "", {HotkeyError::NeedsCtrlOrAlt, ""}},
        {"Num5", "", {HotkeyError::NeedsCtrlOrAlt, ""}},
        {"ctrl+c", "", {HotkeyError::Reserved, "Ctrl+C"}},
        {"alt+ctrl+delete", "", {HotkeyError::Reserved, "Ctrl+Alt+Delete"}},
        {"shift+ctrl+del", "", {HotkeyError::Reserved, "Ctrl+Shift+Delete"}},
        {"f4+alt", "", {HotkeyError::Reserved, "Alt+F4"}},
        {"Ctrl+F01", "", {HotkeyError::Unsupported, "F01"}},
        {"Ctrl+F0", "", {HotkeyError::Unsupported, "F0"}},
        {"Ctrl+F25", "", {HotkeyError::Unsupported, "F25"}},
        {"Ctrl+f100", "", {HotkeyError::Unsupported, "f100"}},
        {"Ctrl+Num10", "", {HotkeyError::Unsupported, "Num10"}},
        {"Ctrl+NumX", "", {HotkeyError::Unsupported, "NumX"}},
        {"Ctrl+Numpad", "", {HotkeyError::Unsupported, "Numpad"}},
        {"Ctrl+ esc ", "", {HotkeyError::Unsupported, "esc"}},
        {"Ctrl+Space", "", {HotkeyError::Unsupported, "Space"}},
        {"Ctrl+Tab", "", {HotkeyError::Unsupported, "Tab"}},
        {"Ctrl+\u00e9", "", {HotkeyError::Unsupported, "\u00e9"}},
    };
    for (const ParseCase& row : cases) {
        SCOPED_TRACE(row.input);
        const auto result = parse_hotkey(row.input);
        if (!row.combo.empty()) {
            ASSERT_TRUE(result.has_value()) << hotkey_error_text(result.error());
            EXPECT_EQ(*result, row.combo);
            // Normalising twice changes nothing.
            const auto again = parse_hotkey(*result);
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(*again, row.combo);
        } else {
            // *result is streamed only when the assertion fails, which is when a value is present.
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error(), row.error);
        }
    }
}

TEST(ParseHotkey, EveryReservedCombinationIsRefusedAsWritten) {
    // Each of the 19 entries must be written already normalised, since the error echoes the
    // normalised combination.
    EXPECT_EQ(std::size(k_reserved_combos), 19u);
    for (std::string_view combo : k_reserved_combos) {
        SCOPED_TRACE(combo);
        const auto result = parse_hotkey(combo);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (HotkeyError{HotkeyError::Reserved, std::string(combo)}));
    }
}

TEST(HotkeyErrorText, GivesTheUserTextOfEachKind) {
    // Unsupported and Reserved put their detail into the text; the other kinds ignore it.
    EXPECT_EQ(hotkey_error_text({HotkeyError::Empty, ""}), "Press a key combination.");
    EXPECT_EQ(hotkey_error_text({HotkeyError::Unsupported, "Banana"}),
              "Banana can't be used as a hotkey.");
    EXPECT_EQ(hotkey_error_text({HotkeyError::Unsupported, "The Windows key"}),
              "The Windows key can't be used as a hotkey.");
    EXPECT_EQ(hotkey_error_text({HotkeyError::NeedsCtrlOrAlt, ""}),
              "Hold Ctrl or Alt with that key, so it doesn't fire while you type or play.");
    EXPECT_EQ(hotkey_error_text({HotkeyError::OneKey, ""}), "Use one key with Ctrl, Alt or Shift.");
    EXPECT_EQ(hotkey_error_text({HotkeyError::Reserved, "Ctrl+C"}),
              "Ctrl+C is used by Windows and other programs. Add Shift or Alt.");
}

TEST(ComboTokens, SplitsTrimsAndDropsEmptyPieces) {
    // Splits on "+", trims Unicode spaces such as the em space, and drops empty pieces, so "++ +"
    // gives none.
    EXPECT_EQ(combo_tokens(" ctrl +\u2003Shift++a "),
              (std::vector<std::string>{"ctrl", "Shift", "a"}));
    EXPECT_TRUE(combo_tokens("").empty());
    EXPECT_TRUE(combo_tokens("++ +").empty());
}

TEST(ToShortcutText, NamesKeysByTheirKeyCodes) {
    // Ctrl becomes Control, letters become KeyX, digits DigitN and Num keys NumpadN; named keys
    // and F keys keep their names.
    const std::pair<std::string, std::string> cases[] = {
        {"Ctrl+Alt+Shift+A", "Control+Alt+Shift+KeyA"},
        {"Ctrl+7", "Control+Digit7"},
        {"Alt+Shift+0", "Alt+Shift+Digit0"},
        {"Ctrl+Num5", "Control+Numpad5"},
        {"Alt+PageDown", "Alt+PageDown"},
        {"Ctrl+Delete", "Control+Delete"},
        {"F13", "F13"},
        {"Shift+F13", "Shift+F13"},
        {"Pause", "Pause"},
    };
    for (const auto& [combo, shortcut] : cases) {
        SCOPED_TRACE(combo);
        EXPECT_EQ(to_shortcut_text(combo), shortcut);
    }
}

Settings with_statuses(std::string community, std::vector<StatusKey> keys) {
    Settings settings;
    settings.statuses[std::move(community)] = std::move(keys);
    return settings;
}

// Entry i gets id "s<i>" and Ctrl+Alt with the i-th letter of a 17-letter string, so count must
// stay at most 17.
std::vector<StatusKey> numbered_status_keys(int count) {
    std::vector<StatusKey> keys;
    for (int i = 0; i < count; ++i) {
        keys.push_back(
            {"s" + std::to_string(i), "Ctrl+Alt+" + std::string(1, "ABCDEFGHIJKLMNOPQ"[i])});
    }
    return keys;
}

// Panic comes first, then focus, then the community's statuses; a combination already bound keeps
// its first binding, so focus, "dup" and "later" are dropped, and "bad", which fails to parse, is
// skipped. Other communities are ignored.
TEST(BindingsFor, OrdersPanicFocusStatusesAndKeepsTheFirstOfEachCombo) {
    Settings settings = with_statuses("abc", {{"busy", "ctrl+alt+b"},
                                              {"dup", "Ctrl+Alt+P"},
                                              {"bad", "Shift+A"},
                                              {"free", "alt+1"},
                                              {"later", "Ctrl+Alt+B"}});
    settings.panic = "ctrl+alt+p";
    settings.focus = "Ctrl+Alt+P";
    settings.statuses["other"] = {{"x", "Ctrl+Alt+X"}};

    const std::vector<HotkeyBinding> expected = {
        {"Ctrl+Alt+P", HotkeyAction::panic()},
        {"Ctrl+Alt+B", HotkeyAction::status("busy")},
        {"Alt+1", HotkeyAction::status("free")},
    };
    EXPECT_EQ(bindings_for(settings, "abc"), expected);

    // No community, or one without a list: the two single hotkeys only.
    const std::vector<HotkeyBinding> singles = {{"Ctrl+Alt+P", HotkeyAction::panic()}};
    EXPECT_EQ(bindings_for(settings, std::nullopt), singles);
    // Community names match by case, so "ABC" has no list.
    EXPECT_EQ(bindings_for(settings, "ABC"), singles);
}

TEST(BindingsFor, LooksAtTheFirstTwelveStatusEntriesOnly) {
    Settings settings = with_statuses("abc", numbered_status_keys(15));
    // Of 15 entries only the first 12 are looked at.
    EXPECT_EQ(bindings_for(settings, "abc").size(), 12u);

    settings.statuses["abc"][2].combo = "Win+1";
    // A bad entry among the first 12 is skipped without letting the 13th in: 11 bindings, the last
    // one s11.
    const auto bindings = bindings_for(settings, "abc");
    ASSERT_EQ(bindings.size(), 11u);
    EXPECT_EQ(bindings.back(), (HotkeyBinding{"Ctrl+Alt+L", HotkeyAction::status("s11")}));
}

TEST(BindingsFor, LeavesOutCombosThatNoLongerParse) {
    Settings settings;
    settings.panic = "Banana";
    settings.focus = "";
    // An unparsable panic and an empty focus both give no binding.
    EXPECT_TRUE(bindings_for(settings, std::nullopt).empty());
}

// Blank input, none included, is cleared to none; a valid combination is normalised; an invalid
// one is kept as typed and reported with the label before its error text.
TEST(ValidateOptionalHotkey, ClearsBlankNormalisesValidAndReportsInvalid) {
    struct Case {
        std::optional<std::string> combo;
        std::optional<std::string> after;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, {}},
        {"   ", std::nullopt, {}},
        {"", std::nullopt, {}},
        {"alt+x", "Alt+X", {}},
        {"Shift+A",
         "Shift+A",
         {"Panic: Hold Ctrl or Alt with that key, so it doesn't fire while you type or play."}},
        {"Ctrl", "Ctrl", {"Panic: Use one key with Ctrl, Alt or Shift."}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.combo.value_or("(none)"));
        std::optional<std::string> combo = row.combo;
        std::vector<std::string> errors;
        validate_optional_hotkey("Panic", combo, errors);
        EXPECT_EQ(combo, row.after);
        EXPECT_EQ(errors, row.errors);
    }
}

// Panic is normalised; focus is reserved, reported under "Bring to front" and kept as typed.
// Status entries with an empty id or a blank combo are removed. "Win+1" is reported and kept
// unnormalised, and "alt+ctrl+p" becomes Ctrl+Alt+P, which repeats panic. Other communities are
// not checked.
TEST(Validate, ReportsInOrderAndNormalisesInPlace) {
    Settings settings = with_statuses("abc", {{"a", "ctrl+alt+1"},
                                              {"", "Ctrl+Alt+2"},
                                              {"b", "  "},
                                              {"c", "Win+1"},
                                              {"d", "alt+ctrl+p"}});
    settings.panic = "ctrl+alt+p";
    settings.focus = "ctrl+c";
    settings.statuses["other"] = {{"x", "nonsense"}};

    const std::vector<std::string> expected = {
        "Bring to front: Ctrl+C is used by Windows and other programs. Add Shift or Alt.",
        "Status hotkey: The Windows key can't be used as a hotkey.",
        "Ctrl+Alt+P is used twice.",
    };
    EXPECT_EQ(validate(settings, "abc"), expected);
    EXPECT_EQ(settings.panic, "Ctrl+Alt+P");
    EXPECT_EQ(settings.focus, "ctrl+c");
    EXPECT_EQ(settings.statuses["abc"],
              (std::vector<StatusKey>{{"a", "Ctrl+Alt+1"}, {"c", "Win+1"}, {"d", "Ctrl+Alt+P"}}));
    EXPECT_EQ(settings.statuses["other"], (std::vector<StatusKey>{{"x", "nonsense"}}));
}

// Repeats are compared by text even when the combination is invalid, and each use after the first
// adds one message, so three uses of Alt+Q give two.
TEST(Validate, ReportsEachRepetitionOfPanicAndFocus) {
    Settings same;
    same.panic = "ctrl+alt+p";
    same.focus = "Ctrl+Alt+P";
    EXPECT_EQ(validate(same, std::nullopt), std::vector<std::string>{"Ctrl+Alt+P is used twice."});
    EXPECT_EQ(bindings_for(same, std::nullopt).size(), 1u);

    Settings invalid;
    invalid.panic = "Banana";
    invalid.focus = "Banana";
    EXPECT_EQ(validate(invalid, std::nullopt),
              (std::vector<std::string>{"Panic: Banana can't be used as a hotkey.",
                                        "Bring to front: Banana can't be used as a hotkey.",
                                        "Banana is used twice."}));

    Settings thrice = with_statuses("abc", {{"a", "alt+q"}, {"b", "ALT+Q"}});
    thrice.panic = "Alt+Q";
    EXPECT_EQ(validate(thrice, "abc"),
              (std::vector<std::string>{"Alt+Q is used twice.", "Alt+Q is used twice."}));
}

// Thirteen complete entries are reported and cut to 12. With 14 entries, the two with blank combos
// are removed first, leaving 12 and no error. With no community, nothing is checked or cut.
TEST(Validate, CutsTheStatusListToTwelveAfterDroppingIncompleteEntries) {
    Settings thirteen = with_statuses("abc", numbered_status_keys(13));
    EXPECT_EQ(validate(thirteen, "abc"), std::vector<std::string>{"At most 12 status hotkeys."});
    EXPECT_EQ(thirteen.statuses["abc"].size(), 12u);

    std::vector<StatusKey> keys = numbered_status_keys(14);
    keys[3].combo = "";
    keys[9].combo = " ";
    Settings fourteen = with_statuses("abc", keys);
    EXPECT_TRUE(validate(fourteen, "abc").empty());
    EXPECT_EQ(fourteen.statuses["abc"].size(), 12u);

    // No community: status lists are neither checked nor cut.
    Settings untouched = with_statuses("abc", numbered_status_keys(13));
    EXPECT_TRUE(validate(untouched, std::nullopt).empty());
    EXPECT_EQ(untouched.statuses["abc"].size(), 13u);
}

}  // namespace
}  // namespace quorvanta::core
