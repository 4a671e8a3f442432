# Sources and tests of the shell services: the web-view shell, single instance and
# deep link, window state.

target_sources(quorvanta_platform PRIVATE
    common/accelerator.cpp
    common/deep_link.cpp
    common/file_replace.cpp
    common/page_origin.cpp
    common/page_scripts.cpp
    common/permissions.cpp
    common/shell.cpp
    common/window_state.cpp)

target_sources(quorvanta_platform_memory PRIVATE
    memory/shell_memory.cpp)

quorvanta_test(platform_shell_tests
    SOURCES tests/accelerator_test.cpp
            tests/permissions_test.cpp
            tests/shell_common_test.cpp
            tests/window_state_test.cpp
            tests/shell_memory_test.cpp
    LIBS quorvanta::platform_memory
    LOCALES tr_TR.UTF-8)

if(QUORVANTA_GUI)
    quorvanta_test(platform_gtk_window_tests GUI
        SOURCES tests/gtk_window_test.cpp
        LIBS PkgConfig::GTK3 PkgConfig::X11)
endif()

if(QUORVANTA_GUI)
    target_sources(quorvanta_platform_gtk PRIVATE
        gtk/downloads_gtk.cpp
        gtk/shell_gtk_app.cpp
        gtk/shell_gtk_menu.cpp
        gtk/shell_gtk_page_calls.cpp
        gtk/shell_gtk_scheme.cpp
        gtk/shell_gtk_windows.cpp
        gtk/web_boundary_gtk.cpp)
    target_include_directories(quorvanta_platform_gtk PRIVATE gtk)

    # The guard module runs inside WebKit's web processes, which carry no sanitizer
    # runtime: it is built without the project-wide sanitizer and fuzzer flags. It goes
    # beside the program, where the shell looks for it first.
    add_library(quorvanta_web_guard MODULE gtk/web_guard/web_guard_module.cpp)
    set_target_properties(quorvanta_web_guard PROPERTIES
        OUTPUT_NAME quorvanta-web-guard
        COMPILE_OPTIONS ""
        LINK_OPTIONS ""
        CXX_VISIBILITY_PRESET hidden
        LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/app/web-extensions")
    target_link_libraries(quorvanta_web_guard PRIVATE PkgConfig::WEBKIT_WEB_EXTENSION)
    quorvanta_warnings(quorvanta_web_guard)
    add_dependencies(quorvanta_platform_gtk quorvanta_web_guard)

    # The shell's test hooks (gtk/test_hooks_gtk.hpp), in the same two forms as the
    # platform's: automation for a web driver, the web views' proxy and certificate, the
    # first-paint report, the build tree's guard module.
    add_library(quorvanta_platform_gtk_test_hooks STATIC EXCLUDE_FROM_ALL
        gtk/test_hooks_gtk.cpp gtk/first_paint_gtk.cpp)
    target_compile_definitions(quorvanta_platform_gtk_test_hooks PRIVATE
        QUORVANTA_WEB_GUARD_BUILD_DIR="${PROJECT_BINARY_DIR}/app/web-extensions")
    add_library(quorvanta_platform_gtk_no_test_hooks STATIC EXCLUDE_FROM_ALL
        gtk/test_hooks_off_gtk.cpp)
    foreach(hooks quorvanta_platform_gtk_test_hooks quorvanta_platform_gtk_no_test_hooks)
        target_include_directories(${hooks} PRIVATE gtk)
        target_link_libraries(${hooks} PUBLIC quorvanta::platform PRIVATE PkgConfig::GTK3
                                                                          PkgConfig::WEBKIT)
        quorvanta_warnings(${hooks})
    endforeach()
    if(QUORVANTA_TEST_HOOKS)
        target_link_libraries(quorvanta_platform_gtk PRIVATE quorvanta_platform_gtk_test_hooks)
    else()
        target_link_libraries(quorvanta_platform_gtk PRIVATE quorvanta_platform_gtk_no_test_hooks)
    endif()
endif()

if(QUORVANTA_GUI AND QUORVANTA_TESTS)
    add_executable(shell_second_instance tests/shell_second_instance.cpp)
    target_link_libraries(shell_second_instance PRIVATE quorvanta::platform_gtk)
    quorvanta_warnings(shell_second_instance)
    quorvanta_test_code(shell_second_instance)

    quorvanta_test(platform_gtk_shell_tests GUI
        SOURCES tests/shell_gtk_test.cpp
        LIBS quorvanta::test_support_gtk)
    target_compile_definitions(platform_gtk_shell_tests PRIVATE
        QUORVANTA_SECOND_INSTANCE="$<TARGET_FILE:shell_second_instance>")
    add_dependencies(platform_gtk_shell_tests shell_second_instance)
endif()

if(QUORVANTA_GUI AND QUORVANTA_TEST_HOOKS)
    quorvanta_benchmark(shell_startup_bench
        SOURCES gtk/bench/shell_startup_bench.cpp
        LIBS quorvanta::platform_gtk quorvanta::test_support PkgConfig::GTK3 PkgConfig::WEBKIT)
endif()
