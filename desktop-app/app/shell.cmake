# Desktop library: start-up, configuration, screens, dispatcher, main window, navigation, menu.

target_sources(quorvanta_app PRIVATE
    src/config.cpp
    src/lib.cpp
    src/main_window.cpp
    src/menu.cpp
    src/nav.cpp
)
target_link_libraries(quorvanta_app PUBLIC quorvanta::assets)
