# Desktop library: update checks, dialogs, fetch and install.
target_sources(quorvanta_app PRIVATE src/updates.cpp)

quorvanta_test(app_updates_tests
    SOURCES tests/updates_test.cpp
    LIBS quorvanta::test_support_app quorvanta::test_support_minisign)
find_program(QUORVANTA_APP_MINISIGN minisign)

if(QUORVANTA_GUI)
    quorvanta_test(app_updates_gtk_tests GUI
        SOURCES tests/updates_gtk_test.cpp
        LIBS quorvanta::app quorvanta::platform_memory quorvanta::platform_gtk
             quorvanta::test_support_gtk)
endif()

# The real program installing an update and starting again, on the virtual desktop. It
# hands the program a throwaway release key and the stand-in's address through the test
# hooks, so it needs a build with them.
if(QUORVANTA_GUI AND QUORVANTA_TEST_HOOKS AND QUORVANTA_APP_MINISIGN)
    quorvanta_test(app_updates_install_gui_tests GUI COST 20
        SOURCES tests/updates_install_gui_test.cpp
        LIBS quorvanta::test_support_minisign nlohmann_json::nlohmann_json)
    if(TARGET app_updates_install_gui_tests)
        add_dependencies(app_updates_install_gui_tests quorvanta)
        target_compile_definitions(app_updates_install_gui_tests PRIVATE
            QUORVANTA_PROGRAM="$<TARGET_FILE:quorvanta>"
            QUORVANTA_STRIP="${CMAKE_STRIP}")
    endif()
endif()
