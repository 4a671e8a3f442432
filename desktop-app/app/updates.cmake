# Desktop library: update checks, dialogs, fetch and install.
target_sources(quorvanta_app PRIVATE src/updates.cpp)

quorvanta_test(app_updates_tests
    SOURCES tests/updates_test.cpp
    LIBS quorvanta::app quorvanta::platform_memory quorvanta::test_support PkgConfig::SODIUM)
find_program(QUORVANTA_APP_MINISIGN minisign)
if(QUORVANTA_APP_MINISIGN AND TARGET app_updates_tests)
    target_compile_definitions(app_updates_tests PRIVATE QUORVANTA_MINISIGN="${QUORVANTA_APP_MINISIGN}")
endif()

if(QUORVANTA_GUI)
    quorvanta_test(app_updates_gtk_tests GUI
        SOURCES tests/updates_gtk_test.cpp
        LIBS quorvanta::app quorvanta::platform_memory quorvanta::platform_gtk
             PkgConfig::GTK3 PkgConfig::X11)
endif()
