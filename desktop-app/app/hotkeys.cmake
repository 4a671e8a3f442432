# Desktop library: settings files, hotkeys, action sender, settings window and view, alerts.

target_sources(quorvanta_app PRIVATE
    src/alerts.cpp
    src/hotkeys.cpp
    src/settings.cpp
    src/settings_files.cpp
)

quorvanta_test(app_hotkeys_tests
    SOURCES tests/hotkeys_test.cpp tests/alerts_test.cpp tests/settings_test.cpp
            tests/settings_files_test.cpp
    LIBS quorvanta::test_support_app)
