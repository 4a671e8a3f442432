// The credential store against the Secret Service of the virtual desktop (gnome-keyring),
// and without one on the bus.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <quorvanta/platform/gtk/services_gtk.hpp>
#include <quorvanta/test_support/gtk/services.hpp>

#include "glib_ptr.hpp"

namespace quorvanta::platform::gtk {
namespace {

using testing::bus_name_has_owner;
using testing::run_command;

// The schema the store writes its items with.
const SecretSchema k_our_schema = [] {
    // Builds the schema once, with two string attributes; the zero-initialised entries after them
    // end the attribute list as libsecret expects.
    SecretSchema schema{};
    schema.name = "app.quorvanta.desktop.Credential";
    // Without the schema name in the match, searches by this schema find items by service and user
    // alone. That is what lets items stored by secret-tool below count as the same entry.
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}();

// Runs each test against the live Secret Service; SetUp skips the test when no program owns its
// bus name.
class SecretServiceCredentials : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!bus_name_has_owner("org.freedesktop.secrets")) {
            GTEST_SKIP() << "no Secret Service on the session bus";
        }
        // The entry is erased before each test, so a run begins with no item for it. The result is
        // discarded because a missing item is no failure here.
        m_store = create_credential_store();
        m_entry = m_store->credential_entry("Quorvanta", "device-key").value();
        (void)m_store->erase_credential(m_entry);
    }
    void TearDown() override {
        // The store is null after a skip in SetUp and after the locked-keyring test resets it;
        // then nothing is erased.
        if (m_store) {
            (void)m_store->erase_credential(m_entry);
        }
    }

    std::unique_ptr<CredentialStore> m_store;
    CredentialEntry m_entry;
};

TEST_F(SecretServiceCredentials, StoresReplacesReadsAndDeletesTheEntry) {
    // Reads report a missing item as an error of kind NoEntry, not as an empty password.
    const auto before = m_store->get_credential_password(m_entry);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, CredentialErrorKind::NoEntry);

    ASSERT_TRUE(m_store->set_credential_password(m_entry, "first-key"));
    // A second write with a different key replaces the first, and the read must give back every
    // byte of it unchanged.
    const std::string key = "qv_\xC3\xA9\xE2\x82\xAC\xF0\x9F\x9A\x93_second";
    ASSERT_TRUE(m_store->set_credential_password(m_entry, key));
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), key);

    // The other user of the same service is another entry.
    const auto other = m_store->credential_entry("Quorvanta", "other-user").value();
    EXPECT_EQ(m_store->get_credential_password(other).error().kind, CredentialErrorKind::NoEntry);

    // Only the first erase succeeds; erasing again reports NoEntry, as reading does.
    ASSERT_TRUE(m_store->erase_credential(m_entry));
    EXPECT_EQ(m_store->erase_credential(m_entry).error().kind, CredentialErrorKind::NoEntry);
    EXPECT_EQ(m_store->get_credential_password(m_entry).error().kind, CredentialErrorKind::NoEntry);
}

TEST_F(SecretServiceCredentials, ASecretThatIsNotUtf8IsUndecodableNotMissing) {
    // The shell writes an item with the same service and user through secret-tool. The read must
    // find it and report BadEncoding for its secret, not NoEntry.
    ASSERT_TRUE(
        run_command("sh -c \"printf 'key\\377\\376' | secret-tool store --label=other "
                    "service Quorvanta user device-key\""));
    const auto read = m_store->get_credential_password(m_entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialErrorKind::BadEncoding) << read.error().message;
}

TEST_F(SecretServiceCredentials, AnItemWrittenByAnotherProgramIsTheSameEntryAndIsReplaced) {
    // An item written by secret-tool reads as the entry, because the attributes alone decide the
    // match.
    ASSERT_TRUE(
        run_command("sh -c \"printf %s foreign-key | secret-tool store --label=other "
                    "service Quorvanta user device-key\""));
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "foreign-key");

    // The write must replace that item rather than add a second one, so a search of all matching
    // items no longer shows the foreign secret.
    ASSERT_TRUE(m_store->set_credential_password(m_entry, "our-key"));
    std::string found;
    ASSERT_TRUE(run_command("secret-tool search --all service Quorvanta user device-key", &found));
    EXPECT_EQ(found.find("foreign-key"), std::string::npos) << found;
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "our-key");
    ASSERT_TRUE(m_store->erase_credential(m_entry));
    EXPECT_EQ(m_store->get_credential_password(m_entry).error().kind, CredentialErrorKind::NoEntry);
}

// Each read searches afresh, even where it asks for the secret of the item it found last
// at the same time: a secret replaced in place, an entry that moved to a new item, and an
// item that stopped being the entry (its attributes changed) while still in the keyring.
TEST_F(SecretServiceCredentials, EachReadFindsTheEntryAfresh) {
    // Set, set again, erase and set each change the item behind the entry; a read after each must
    // see the latest key.
    ASSERT_TRUE(m_store->set_credential_password(m_entry, "first-key"));
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "first-key");
    ASSERT_TRUE(m_store->set_credential_password(m_entry, "second-key"));
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "second-key");
    ASSERT_TRUE(m_store->erase_credential(m_entry));
    ASSERT_TRUE(m_store->set_credential_password(m_entry, "third-key"));
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "third-key");

    // Through libsecret directly, the item now holding the entry gets its user changed to
    // moved-away. It stays in the keyring but no longer matches the entry.
    const GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr));
    ASSERT_TRUE(service);
    const GHashTablePtr attributes(secret_attributes_build(&k_our_schema, "service", "Quorvanta",
                                                           "user", "device-key", nullptr));
    GList* items = secret_service_search_sync(service.get(), nullptr, attributes.get(),
                                              SECRET_SEARCH_ALL, nullptr, nullptr);
    ASSERT_NE(items, nullptr);
    const GHashTablePtr elsewhere(secret_attributes_build(&k_our_schema, "service", "Quorvanta",
                                                          "user", "moved-away", nullptr));
    const bool moved = secret_item_set_attributes_sync(
        static_cast<SecretItem*>(items->data), &k_our_schema, elsewhere.get(), nullptr, nullptr);
    // The list and its items are freed before the check below, so a failing assertion that returns
    // early leaves nothing held.
    g_list_free_full(items, g_object_unref);
    ASSERT_TRUE(moved);
    // A fresh item from secret-tool is now the entry, and the read must return its secret rather
    // than the moved item's.
    ASSERT_TRUE(
        run_command("sh -c \"printf %s foreign-key | secret-tool store --label=other "
                    "service Quorvanta user device-key\""));
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "foreign-key");
    // TearDown erases only the test's own entry, so the moved item is erased here.
    const auto moved_away = m_store->credential_entry("Quorvanta", "moved-away").value();
    (void)m_store->erase_credential(moved_away);
}

// An older item of this program's own in another collection (the keyring's session
// collection here) would leave reads to pick one of two keys: a store leaves one item.
TEST_F(SecretServiceCredentials, AStoreLeavesOneItemForTheReadToFind) {
    // The write below must remove this older item with the same attributes, so secret-tool's
    // search no longer shows its key.
    ASSERT_TRUE(secret_password_store_sync(&k_our_schema, SECRET_COLLECTION_SESSION, "older",
                                           "older-key", nullptr, nullptr, "service", "Quorvanta",
                                           "user", "device-key", nullptr));
    ASSERT_TRUE(m_store->set_credential_password(m_entry, "new-key"));
    std::string found;
    ASSERT_TRUE(run_command("secret-tool search --all service Quorvanta user device-key", &found));
    EXPECT_EQ(found.find("older-key"), std::string::npos) << found;
    // Counts item headings, which begin with "[/": each occurrence of "\n[/" adds one, plus one
    // more when the output itself starts with "[/". One item at the start gives 0 + 1 = 1; two
    // items would give 1 + 1 = 2 and fail.
    std::size_t items = 0;
    for (std::size_t at = found.find("\n[/"); at != std::string::npos;
         at = found.find("\n[/", at + 1)) {
        ++items;
    }
    EXPECT_EQ(items + (found.starts_with("[/") ? 1 : 0), 1U) << found;
    EXPECT_EQ(m_store->get_credential_password(m_entry).value(), "new-key");
}

// Locking cannot be undone without the keyring's password, so this runs in a virtual
// desktop of its own (see services.cmake).
TEST_F(SecretServiceCredentials, AnEntryInALockedCollectionIsLockedNotMissing) {
    // The test runs only when the variable exists in the environment, whatever its value.
    if (std::getenv("QUORVANTA_TEST_LOCK_KEYRING") == nullptr) {
        GTEST_SKIP() << "locks the keyring for good: set QUORVANTA_TEST_LOCK_KEYRING";
    }
    ASSERT_TRUE(m_store->set_credential_password(m_entry, "key"));
    const GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr));
    ASSERT_TRUE(service);
    const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr));
    ASSERT_TRUE(collection);
    // secret_service_lock_sync takes a GList of objects; a one-node list on the stack holds the
    // default collection and needs no freeing.
    GList objects{collection.get(), nullptr, nullptr};
    ASSERT_TRUE(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, nullptr));

    // With the collection locked, the stored entry reads as Locked while a name never stored still
    // reads as NoEntry, so the two cases stay apart.
    const auto read = m_store->get_credential_password(m_entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialErrorKind::Locked) << read.error().message;
    const auto other = m_store->credential_entry("Quorvanta", "never-stored").value();
    EXPECT_EQ(m_store->get_credential_password(other).error().kind, CredentialErrorKind::NoEntry);
    // Erasing is refused as Locked as well.
    const auto erased = m_store->erase_credential(m_entry);
    ASSERT_FALSE(erased);
    EXPECT_EQ(erased.error().kind, CredentialErrorKind::Locked) << erased.error().message;
    // Writing would need an unlock prompt, which this desktop cannot show.
    const auto stored = m_store->set_credential_password(m_entry, "other");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().kind, CredentialErrorKind::Locked) << stored.error().message;
    m_store.reset();  // nothing more can be cleaned up
}

// Runs only where no program owns the Secret Service name; every operation on the store then fails
// as Unavailable.
TEST(CredentialsWithoutSecretService, EveryOperationReportsTheStoreUnavailable) {
    if (bus_name_has_owner("org.freedesktop.secrets")) {
        GTEST_SKIP() << "a Secret Service is running (run with virtual-desktop.sh --no-keyring)";
    }
    const auto store = create_credential_store();
    const auto entry = store->credential_entry("Quorvanta", "device-key").value();
    const auto read = store->get_credential_password(entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, CredentialErrorKind::Unavailable) << read.error().message;
    // credential_error turns the error into a message text, which must not be empty.
    EXPECT_FALSE(credential_error(read.error()).empty());
    EXPECT_EQ(store->set_credential_password(entry, "key").error().kind,
              CredentialErrorKind::Unavailable);
    EXPECT_EQ(store->erase_credential(entry).error().kind, CredentialErrorKind::Unavailable);
}

}  // namespace
}  // namespace quorvanta::platform::gtk
