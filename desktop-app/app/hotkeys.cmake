# Desktop library: hotkeys area.
target_sources(quorvanta_app PRIVATE src/hotkeys_pending.cpp)
