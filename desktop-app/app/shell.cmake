# Desktop library: start-up, configuration, screens, dispatcher, main window, navigation, menu.

target_sources(quorvanta_app PRIVATE
    src/config.cpp
    src/lib.cpp
    src/main_window.cpp
    src/menu.cpp
    src/nav.cpp
)
target_link_libraries(quorvanta_app PUBLIC quorvanta::assets)

quorvanta_test(app_shell_tests
    SOURCES tests/shell_test.cpp
    LIBS quorvanta::app quorvanta::platform_memory)
