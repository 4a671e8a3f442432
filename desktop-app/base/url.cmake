# The WHATWG URL parser and application/x-www-form-urlencoded: sources, tests, fuzzer, benchmark.

target_sources(quorvanta_base PRIVATE
    src/url.cpp
    src/url_encoding.cpp
    src/url_host.cpp
    src/url_idna.cpp
)

set(QUORVANTA_URL_TESTDATA "${PROJECT_SOURCE_DIR}/../../shared/testdata/wpt-url")

quorvanta_test(url_tests
    SOURCES
        tests/url_parse_test.cpp
        tests/url_form_test.cpp
        tests/url_wpt_test.cpp
    LIBS quorvanta::base nlohmann_json::nlohmann_json)
if(TARGET url_tests)
    target_compile_definitions(url_tests PRIVATE
        QUORVANTA_URL_TESTDATA="${QUORVANTA_URL_TESTDATA}")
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
