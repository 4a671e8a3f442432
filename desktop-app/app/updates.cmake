# Desktop library: update checks, dialogs, fetch and install.
target_sources(quorvanta_app PRIVATE src/updates.cpp)
