# Desktop library: signin area.
target_sources(quorvanta_app PRIVATE src/signin_pending.cpp)
