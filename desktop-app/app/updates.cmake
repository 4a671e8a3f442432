# Desktop library: updates area.
target_sources(quorvanta_app PRIVATE src/updates_pending.cpp)
