# Sources and tests of the system services: credential store, notifications, global
# shortcuts, opener, message dialogs and system facts.

target_sources(quorvanta_platform PRIVATE
    common/credentials.cpp
    common/dialogs.cpp
    common/global_shortcuts.cpp
    common/notifications.cpp
    common/opener.cpp
    common/service_plugins.cpp
    common/services_text.cpp
    common/system_facts.cpp)

target_sources(quorvanta_platform_memory PRIVATE
    memory/credentials_memory.cpp
    memory/dialogs_memory.cpp
    memory/global_shortcuts_memory.cpp
    memory/notifications_memory.cpp
    memory/opener_memory.cpp
    memory/system_facts_memory.cpp)

quorvanta_test(platform_services_tests
    SOURCES tests/services_text_test.cpp
            tests/global_shortcuts_test.cpp
            tests/system_facts_test.cpp
            tests/services_memory_test.cpp
            tests/service_plugins_test.cpp
    LIBS quorvanta::platform_memory)

if(QUORVANTA_GUI)
    target_sources(quorvanta_platform_gtk PRIVATE
        gtk/credentials_gtk.cpp
        gtk/dialogs_gtk.cpp
        gtk/global_shortcuts_gtk.cpp
        gtk/notifications_gtk.cpp
        gtk/opener_gtk.cpp
        gtk/services_main_loop_gtk.cpp
        gtk/system_facts_gtk.cpp)

    set(services_gtk_test_sources
        tests/credentials_gtk_test.cpp
        tests/dialogs_gtk_test.cpp
        tests/global_shortcuts_gtk_test.cpp
        tests/notifications_gtk_test.cpp
        tests/opener_gtk_test.cpp
        tests/system_facts_gtk_test.cpp)
    quorvanta_test(platform_services_gtk_tests GUI
        SOURCES ${services_gtk_test_sources}
        LIBS quorvanta::platform_gtk quorvanta::test_support_gtk PkgConfig::WEBKIT PkgConfig::X11
             PkgConfig::LIBSECRET
             nlohmann_json::nlohmann_json)
    if(TARGET platform_services_gtk_tests)
        # The tests own GLib objects through the backend's owners (gtk/glib_ptr.hpp).
        target_include_directories(platform_services_gtk_tests PRIVATE gtk)
    endif()
    # The same binary without a Secret Service and without a notification server on the bus.
    if(QUORVANTA_TESTS)
        add_test(NAME platform_services_gtk_tests_without_services
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/virtual-desktop.sh --no-keyring
                         --no-notifications $<TARGET_FILE:platform_services_gtk_tests>
                         --gtest_color=no --gtest_filter=*Credential*:*Notifications*)
        # Locking the keyring cannot be undone in the test, so it gets a desktop of its own.
        add_test(NAME platform_services_gtk_tests_locked_keyring
                 COMMAND ${PROJECT_SOURCE_DIR}/tests/virtual-desktop.sh
                         env QUORVANTA_TEST_LOCK_KEYRING=1
                         $<TARGET_FILE:platform_services_gtk_tests>
                         --gtest_color=no --gtest_filter=*Locked*)
        set_tests_properties(platform_services_gtk_tests_without_services
                             platform_services_gtk_tests_locked_keyring
                             PROPERTIES LABELS gui TIMEOUT 300)
        set_tests_properties(platform_services_gtk_tests
                             platform_services_gtk_tests_without_services
                             platform_services_gtk_tests_locked_keyring
                             PROPERTIES ENVIRONMENT
                             "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/services_gtk_lsan.supp")
    endif()
endif()

# The fuzzers build only the parsers they drive.
quorvanta_fuzzer(platform_shortcut_fuzzer fuzz/shortcut_fuzzer.cpp common/global_shortcuts.cpp
                 LIBS quorvanta::base)
quorvanta_fuzzer(platform_os_release_fuzzer fuzz/os_release_fuzzer.cpp common/system_facts.cpp
                 LIBS quorvanta::base)
foreach(fuzzer platform_shortcut_fuzzer platform_os_release_fuzzer)
    if(TARGET ${fuzzer})
        target_include_directories(${fuzzer} PRIVATE include)
        quorvanta_warnings(${fuzzer})
    endif()
endforeach()
