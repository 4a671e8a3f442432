# Desktop library: start-up, configuration, screens, dispatcher, main window, navigation, menu.

target_sources(quorvanta_app PRIVATE
    src/config.cpp
    src/lib.cpp
    src/main_window.cpp
    src/menu.cpp
    src/nav.cpp
)
target_link_libraries(quorvanta_app PUBLIC quorvanta::assets)

# The window icon, compiled in from the bundle icons.
function(quorvanta_png_bytes file out)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
quorvanta_png_bytes("${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png" icon_32)
quorvanta_png_bytes("${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png" icon_128)
configure_file(src/window_icon.cpp.in "${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.cpp" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS icons/32x32.png icons/128x128.png)
target_sources(quorvanta_app PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.cpp")

quorvanta_test(app_shell_tests
    SOURCES tests/shell_test.cpp tests/config_test.cpp tests/main_window_test.cpp tests/nav_test.cpp
            tests/menu_test.cpp
    LIBS quorvanta::test_support_app)
if(TARGET app_shell_tests)
    # The capability files the compiled-in grant table is checked against.
    target_compile_definitions(app_shell_tests PRIVATE
        QUORVANTA_CAPABILITIES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/capabilities")
endif()

if(QUORVANTA_GUI)
    # Replies and events as the program's own page reads them in the real web view.
    quorvanta_test(app_page_order_gui_tests GUI
        SOURCES tests/page_order_gui_test.cpp
        LIBS quorvanta::test_support_app_gtk quorvanta::platform_gtk quorvanta::test_support_app)
endif()
