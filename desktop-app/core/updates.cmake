# Update manifest, version and signature rules: sources and tests.

set(QUORVANTA_UPDATER_ENDPOINT "https://quorvanta.app/desktop-releases/latest.json"
    CACHE STRING "The update manifest's URL (https, on the service's domain)")
set(QUORVANTA_UPDATER_PUBKEY "UPDATER_PUBKEY_PLACEHOLDER"
    CACHE STRING "The base64 of the minisign public key that signs releases (public half only)")

configure_file(${CMAKE_CURRENT_LIST_DIR}/src/updates/updater_config.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/quorvanta/core/updates/updater_config.hpp
               @ONLY)

target_sources(quorvanta_core PRIVATE
    src/updates/update_error.cpp
    src/updates/minisign.cpp
    src/updates/package.cpp
    src/updates/installer.cpp
    src/updates/manifest.cpp
    src/updates/check.cpp
    src/updates/update_texts.cpp
    src/updates/install_plan.cpp
    src/updates/update_flow.cpp
)
target_include_directories(quorvanta_core PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(quorvanta_core PRIVATE PkgConfig::SODIUM PkgConfig::LIBZIP)

quorvanta_test(core_updates_tests
    SOURCES
        tests/updates/minisign_test.cpp
        tests/updates/package_test.cpp
        tests/updates/installer_test.cpp
        tests/updates/manifest_test.cpp
        tests/updates/check_test.cpp
        tests/updates/install_plan_test.cpp
        tests/updates/update_flow_test.cpp
    LIBS quorvanta::core quorvanta::test_support_minisign PkgConfig::LIBZIP Threads::Threads)

quorvanta_fuzzer(core_updates_manifest_fuzzer fuzz/updates_manifest_fuzzer.cpp LIBS quorvanta::core)
quorvanta_fuzzer(core_updates_minisign_fuzzer fuzz/updates_minisign_fuzzer.cpp LIBS quorvanta::core)
