# Sources and tests of the shell services: the web-view shell, single instance and
# deep link, window state.

target_sources(quorvanta_platform PRIVATE
    common/deep_link.cpp
    common/page_origin.cpp
    common/permissions.cpp
    common/shell.cpp
    common/window_state.cpp)

target_sources(quorvanta_platform_memory PRIVATE
    memory/shell_memory.cpp)

quorvanta_test(platform_shell_tests
    SOURCES tests/permissions_test.cpp
            tests/shell_common_test.cpp
            tests/window_state_test.cpp
            tests/shell_memory_test.cpp
    LIBS quorvanta::platform_memory)

if(QUORVANTA_GUI)
    quorvanta_test(platform_gtk_window_tests GUI
        SOURCES tests/gtk_window_test.cpp
        LIBS PkgConfig::GTK3 PkgConfig::X11)
endif()
