// The service fronts' shared checks, exercised through the in-memory backends, and the
// scripting those backends offer to the desktop library's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <quorvanta/platform/memory/credentials_memory.hpp>
#include <quorvanta/platform/memory/dialogs_memory.hpp>
#include <quorvanta/platform/memory/global_shortcuts_memory.hpp>
#include <quorvanta/platform/memory/notifications_memory.hpp>
#include <quorvanta/platform/memory/opener_memory.hpp>

namespace quorvanta::platform::memory {
namespace {

using namespace std::chrono_literals;

// Every test uses the same service and user pair; value() relies on both being valid, which the
// next test checks against bad names.
CredentialEntry device_entry(const CredentialStore& store) {
    return store.credential_entry("Quorvanta", "device-key").value();
}

TEST(Credentials, StoresReplacesReadsAndErasesOneEntry) {
    MemoryCredentialStore store;
    const auto entry = device_entry(store);

    // A read before anything was stored reports NoEntry rather than an empty password.
    auto missing = store.get_credential_password(entry);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CredentialErrorKind::NoEntry);

    ASSERT_TRUE(store.set_credential_password(entry, "first"));
    // A second set on the same entry replaces the first: the count stays at 1 and the read returns
    // the newer, non-ASCII secret byte for byte.
    ASSERT_TRUE(store.set_credential_password(entry, "cl\xC3\xA9-\xF0\x9F\x94\x91"));
    EXPECT_EQ(store.get_credential_password(entry).value(), "cl\xC3\xA9-\xF0\x9F\x94\x91");
    EXPECT_EQ(store.entry_count(), 1u);

    EXPECT_TRUE(store.erase_credential(entry));
    // A second erase fails with NoEntry, as does a read after erasing.
    const auto erased_again = store.erase_credential(entry);
    ASSERT_FALSE(erased_again);
    EXPECT_EQ(erased_again.error().kind, CredentialErrorKind::NoEntry);
    EXPECT_EQ(store.get_credential_password(entry).error().kind, CredentialErrorKind::NoEntry);
}

TEST(Credentials, RefusesBadNamesAndSecretsBeforeTheStoreSeesThem) {
    MemoryCredentialStore store;
    // Names are checked when the entry is made: an empty service or user gives Invalid, bytes that
    // are not UTF-8 give BadEncoding, so set, get and erase only ever get entries that passed.
    EXPECT_EQ(store.credential_entry("", "device-key").error().kind, CredentialErrorKind::Invalid);
    EXPECT_EQ(store.credential_entry("Quorvanta", "").error().kind, CredentialErrorKind::Invalid);
    EXPECT_EQ(store.credential_entry("Quorvanta", "\xFF").error().kind,
              CredentialErrorKind::BadEncoding);

    const auto entry = device_entry(store);
    struct Case {
        std::string name;
        std::string secret;
        std::optional<CredentialErrorKind> error;
    };
    const std::string astral = "\xF0\x9F\x94\x91";  // two UTF-16 units
    std::string astral_limit;
    // 640 repetitions at two UTF-16 units each make 1280 units, the same count as 1280 ASCII
    // bytes, which shows the limit is counted in UTF-16 units and not in bytes or characters.
    for (int i = 0; i < 640; ++i) {
        astral_limit += astral;
    }
    // Each pair of rows straddles the limit: 1280 units pass and 1281 fail with TooLong, whether
    // built from ASCII alone or from astral characters plus one ASCII unit.
    const Case cases[] = {
        {"1280 ASCII units", std::string(1280, 'k'), std::nullopt},
        {"1281 ASCII units", std::string(1281, 'k'), CredentialErrorKind::TooLong},
        {"640 astral characters", astral_limit, std::nullopt},
        {"640 astral characters and one more unit", astral_limit + "k",
         CredentialErrorKind::TooLong},
        {"not UTF-8", "key\xC0\x80", CredentialErrorKind::BadEncoding},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Snapshot of what the store holds, so a refused write can be shown to leave it untouched.
        const auto stored_before = store.stored(entry);
        const auto result = store.set_credential_password(entry, row.secret);
        if (row.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().kind, *row.error);
            // A refusal carries a non-empty message besides its kind.
            EXPECT_FALSE(result.error().message.empty());
            EXPECT_EQ(store.stored(entry), stored_before);  // nothing changed
        } else {
            EXPECT_TRUE(result);
            EXPECT_EQ(store.stored(entry), row.secret);
        }
    }
}

TEST(Credentials, ReadsWhatAnotherProgramStoredAndRefusesAnUndecodableSecret) {
    MemoryCredentialStore store;
    const auto entry = device_entry(store);
    // put_raw writes straight into the store, as another program might, without the checks
    // set_credential_password applies.
    store.put_raw(entry, "");
    EXPECT_EQ(store.get_credential_password(entry).value(), "");  // the caller reads it as none
    // A stored value that is not UTF-8 is refused on read with BadEncoding instead of being
    // returned.
    store.put_raw(entry, "\xFE\xFF");
    EXPECT_EQ(store.get_credential_password(entry).error().kind, CredentialErrorKind::BadEncoding);
}

TEST(Credentials, ScriptedFailuresAndLockAreToldApartFromAMissingEntry) {
    MemoryCredentialStore store;
    const auto entry = device_entry(store);
    ASSERT_TRUE(store.set_credential_password(entry, "key"));

    // fail_next makes just the next call fail with exactly this kind and message; the read after
    // it succeeds again.
    store.fail_next({CredentialErrorKind::Unavailable, "no Secret Service"});
    EXPECT_EQ(store.get_credential_password(entry).error(),
              (CredentialError{CredentialErrorKind::Unavailable, "no Secret Service"}));
    EXPECT_EQ(store.get_credential_password(entry).value(), "key");  // only once

    // While locked, reads and erases report Locked, told apart from NoEntry although the entry
    // exists.
    store.set_locked(true);
    EXPECT_EQ(store.get_credential_password(entry).error().kind, CredentialErrorKind::Locked);
    EXPECT_EQ(store.erase_credential(entry).error().kind, CredentialErrorKind::Locked);
    store.set_locked(false);

    // Unlike fail_next, fail_with keeps failing every call until it is cleared with nullopt.
    store.fail_with(CredentialError{CredentialErrorKind::Platform, "broken"});
    EXPECT_FALSE(store.set_credential_password(entry, "other"));
    EXPECT_FALSE(store.erase_credential(entry));
    store.fail_with(std::nullopt);
    EXPECT_EQ(store.get_credential_password(entry).value(), "key");
    // credential_error gives the error's message text.
    EXPECT_EQ(credential_error({CredentialErrorKind::Platform, "broken"}), "broken");

    // calls records every set, get and erase in order, failed ones included: set, three gets,
    // erase, set, erase, get make eight; entry creation, locking and scripting are not recorded.
    const auto calls = store.calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls.front(), (CredentialCall{CredentialOperation::Set, entry}));
    EXPECT_EQ(calls.back(), (CredentialCall{CredentialOperation::Get, entry}));
}

TEST(Notifications, RecordsWhatIsShownRepairsTextAndCanFail) {
    MemoryNotifications notifications;
    // The memory backend's application id when none was given.
    EXPECT_EQ(notifications.application_id(), "app.quorvanta.desktop");

    auto notification = notifications.notification_builder();
    notification.title = "Panic";
    // The body ends on a lone lead byte; the shown copy has it replaced by U+FFFD while the markup
    // text passes through unchanged.
    notification.body = "Unit <b>12</b> \xC3";
    ASSERT_TRUE(notifications.show_notification_builder(notification));
    ASSERT_EQ(notifications.shown().size(), 1u);
    EXPECT_EQ(notifications.shown()[0].body, "Unit <b>12</b> \xEF\xBF\xBD");

    // With a failure scripted, show returns that error and records nothing, so the shown list
    // stays at one.
    notifications.fail_with(NotificationError{"no server"});
    EXPECT_EQ(notifications.show_notification_builder(notification).error().message, "no server");
    EXPECT_EQ(notifications.shown().size(), 1u);
}

TEST(Opener, HandsOnlyWebMailAndPhoneAddressesToTheSystem) {
    struct Case {
        std::string_view url;
        bool opened;
    };
    // Only http and https in any case, mailto and tel are passed on; other schemes, URLs with a
    // space or a control character, scheme-relative and scheme-less text and the empty string are
    // refused.
    const Case cases[] = {
        {"https://cad.quorvanta.app/desktop/authorize?challenge=x&state=y", true},
        {"HTTP://example.com/", true},
        {"mailto:dispatch@example.com", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"quorvanta://auth?code=1", false},
        {"javascript:alert(1)", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n", false},
        {"//example.com/", false},
        {"example.com", false},
        {"", false},
    };
    MemoryOpener opener;
    std::vector<std::string> expected;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(opener.open_url_in_browser(row.url).has_value(), row.opened);
        if (row.opened) {
            expected.emplace_back(row.url);
        }
    }
    // The backend records only the URLs it accepted, in call order.
    EXPECT_EQ(opener.opened(), expected);

    // After fail_with even an acceptable URL returns the scripted error.
    opener.fail_with(OpenerError{"Operation not supported"});
    EXPECT_EQ(opener.open_url_in_browser("https://example.com/").error().message,
              "Operation not supported");
}

TEST(MessageDialogs, AnswersArriveOnAThreadOfTheirOwnFromScriptOrTest) {
    MemoryMessageDialogs dialogs;
    const auto caller = std::this_thread::get_id();
    std::promise<std::pair<bool, std::thread::id>> first;
    std::promise<std::pair<bool, std::thread::id>> second;

    // One scripted answer: the first dialog is answered true without the test, its handler running
    // on a thread other than the caller's.
    dialogs.script_answers({true});
    auto about = message_dialog("Quorvanta 0.2.0");
    about.title = "About Quorvanta";
    about.accept_label = "Check for updates";
    about.reject_label = "Close";
    dialogs.show_message_dialog(about, [&](bool accepted) {
        first.set_value({accepted, std::this_thread::get_id()});
    });
    // Blocks until the handler has run and handed over its answer and thread id.
    const auto [accepted, thread] = first.get_future().get();
    EXPECT_TRUE(accepted);
    EXPECT_NE(thread, caller);

    dialogs.show_message_dialog(message_dialog("Install?"), [&](bool answer) {
        second.set_value({answer, std::this_thread::get_id()});
    });
    // With the script used up, the second dialog stays open until the test answers it.
    EXPECT_EQ(dialogs.open_count(), 1u);  // no script left: stays open
    ASSERT_TRUE(dialogs.answer_oldest(false));
    EXPECT_FALSE(second.get_future().get().first);
    // No dialog is open any more, so answer_oldest reports false.
    EXPECT_FALSE(dialogs.answer_oldest(true));

    // A dialog shown without a handler can still be answered; wait_for_handlers is called before
    // the shown list is read.
    dialogs.show_message_dialog(message_dialog("No handler"));
    ASSERT_TRUE(dialogs.answer_oldest(true));
    dialogs.wait_for_handlers();

    // shown records all three dialogs in order, the first equal to the one built here with its
    // title and labels.
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[0], about);
}

TEST(MessageDialogs, AHandlerMayShowTheNextDialog) {
    MemoryMessageDialogs dialogs;
    // Two scripted answers: the first handler shows the second dialog from its own thread, and
    // that dialog takes the second answer.
    dialogs.script_answers({true, true});
    std::atomic<int> answered = 0;
    dialogs.show_message_dialog(message_dialog("About"), [&](bool) {
        ++answered;
        dialogs.show_message_dialog(message_dialog("Checking"), [&](bool) { ++answered; });
    });
    // Waits up to 5 s for both dialogs, then for the handlers, before reading the counter both
    // handler threads increment.
    ASSERT_TRUE(dialogs.wait_for_shown(2, 5s));
    dialogs.wait_for_handlers();
    EXPECT_EQ(answered.load(), 2);
}

TEST(GlobalShortcuts, RegistersReportsConflictsAndDeliversPressesOfRegisteredOnes) {
    MemoryGlobalShortcuts shortcuts;
    const Shortcut panic = parse_shortcut("Control+Alt+KeyP").value();
    const Shortcut focus = parse_shortcut("Control+Alt+KeyF").value();
    const Shortcut status = parse_shortcut("Control+Digit1").value();
    std::vector<std::pair<std::uint32_t, ShortcutState>> events;
    shortcuts.set_shortcut_handler(
        [&](const Shortcut& s, ShortcutState state) { events.emplace_back(s.id(), state); });

    // A shortcut held by another program cannot be registered and reports InUse.
    shortcuts.hold_by_other_program(focus);
    ASSERT_TRUE(shortcuts.register_shortcut(panic));
    ASSERT_TRUE(shortcuts.register_shortcut(panic));  // again: no change
    const auto conflict = shortcuts.register_shortcut(focus);
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().kind, ShortcutErrorKind::InUse);
    ASSERT_TRUE(shortcuts.register_shortcut(status));
    // registered keeps registration order and holds panic once despite the repeat; the refused
    // focus is absent.
    EXPECT_EQ(shortcuts.registered(), (std::vector<Shortcut>{panic, status}));

    EXPECT_TRUE(shortcuts.press(panic));
    EXPECT_TRUE(shortcuts.release(panic));
    // A press of a shortcut that is not registered returns false and reaches no handler.
    EXPECT_FALSE(shortcuts.press(focus));
    EXPECT_EQ(events,
              (std::vector<std::pair<std::uint32_t, ShortcutState>>{
                  {panic.id(), ShortcutState::Pressed}, {panic.id(), ShortcutState::Released}}));

    // After unregister_all, earlier registrations no longer deliver presses, and the number of
    // unregister_all calls is counted.
    ASSERT_TRUE(shortcuts.unregister_all_shortcuts());
    EXPECT_TRUE(shortcuts.registered().empty());
    EXPECT_FALSE(shortcuts.press(panic));
    EXPECT_EQ(shortcuts.unregister_all_count(), 1u);

    // Values the Shortcut parts do not accept, in the modifier field or the key code, are refused
    // with NoSuchKey.
    EXPECT_EQ(shortcuts.register_shortcut(Shortcut{0x80, KeyCode::KeyA}).error().kind,
              ShortcutErrorKind::NoSuchKey);
    EXPECT_EQ(shortcuts.register_shortcut(Shortcut{0, static_cast<KeyCode>(0x200)}).error().kind,
              ShortcutErrorKind::NoSuchKey);
}

}  // namespace
}  // namespace quorvanta::platform::memory
