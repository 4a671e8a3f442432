# The WHATWG URL parser and application/x-www-form-urlencoded: sources, tests, fuzzer, benchmark.

target_sources(quorvanta_base PRIVATE
    src/url.cpp
    src/url_encoding.cpp
    src/url_host.cpp
    src/url_idna.cpp
    src/served_origin.cpp
)

# The web-platform-tests URL data, read in place (never copied into the tree).
set(QUORVANTA_URL_TESTDATA "${PROJECT_SOURCE_DIR}/../../shared/testdata/wpt-url"
    CACHE PATH "Folder of the web-platform-tests URL data files")

quorvanta_test(url_tests
    SOURCES
        tests/url_parse_test.cpp
        tests/url_form_test.cpp
        tests/url_wpt_test.cpp
    LIBS quorvanta::base nlohmann_json::nlohmann_json PkgConfig::ICU)
if(TARGET url_tests)
    target_compile_definitions(url_tests PRIVATE
        QUORVANTA_URL_TESTDATA="${QUORVANTA_URL_TESTDATA}")
endif()

# The hosts of a table through the web engine's own URL parser and the reference parser.
if(QUORVANTA_GUI)
    quorvanta_test(url_engine_gui_tests GUI COST 10
        SOURCES tests/url_engine_gui_test.cpp
        LIBS quorvanta::base quorvanta::test_support_gtk)
    if(TARGET url_engine_gui_tests)
        target_compile_definitions(url_engine_gui_tests PRIVATE
            QUORVANTA_URL_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/url_reference")
    endif()
endif()

quorvanta_fuzzer(url_fuzzer fuzz/url_fuzzer.cpp LIBS quorvanta::base)
if(TARGET url_fuzzer)
    quorvanta_warnings(url_fuzzer)
endif()

quorvanta_benchmark(url_bench
    SOURCES bench/url_bench.cpp
    LIBS quorvanta::base nlohmann_json::nlohmann_json)
if(TARGET url_bench)
    target_compile_definitions(url_bench PRIVATE
        QUORVANTA_URL_TESTDATA="${QUORVANTA_URL_TESTDATA}")
endif()

# The differential test against the reference parser (url_reference/, installed by
# tools/prepare.sh): a bounded run and the code point sweep here, a larger run and the sweep
# from tools/fuzz.sh.
if(QUORVANTA_TESTS)
    add_executable(url_differential tests/url_differential.cpp)
    target_link_libraries(url_differential PRIVATE quorvanta::base nlohmann_json::nlohmann_json PkgConfig::ICU)
    quorvanta_warnings(url_differential)
    add_test(NAME url_differential_tests
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/url_differential.sh
                     $<TARGET_FILE:url_differential> ${QUORVANTA_URL_TESTDATA}/urltestdata.json
                     ${CMAKE_CURRENT_BINARY_DIR}/url-differential 10000 1 2)
    set_tests_properties(url_differential_tests PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
    # Every assigned code point in a few host shapes; about half a minute, mostly the
    # reference's.
    add_test(NAME url_sweep_tests
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/url_differential.sh --sweep
                     $<TARGET_FILE:url_differential> ${CMAKE_CURRENT_BINARY_DIR}/url-sweep)
    set_tests_properties(url_sweep_tests PROPERTIES TIMEOUT 600 COST 40)
endif()
