# Sources and tests of the runtime services: the async runtime (real and manual) and
# the HTTP client.

# The test hooks (include/quorvanta/platform/test_hooks.hpp): the environment a test that
# starts the program hands it, to point its HTTP client at a loopback stand-in and give
# its updater a throwaway key. Two forms of one small library: one reads the environment,
# the other reads nothing. quorvanta::platform_hooks is the first only when the build
# asks for it (QUORVANTA_TEST_HOOKS); the other is built with the tests too, for the check
# that the program's parts hold no hook.
add_library(quorvanta_platform_test_hooks STATIC EXCLUDE_FROM_ALL common/test_hooks.cpp)
add_library(quorvanta_platform_no_test_hooks STATIC EXCLUDE_FROM_ALL common/test_hooks_off.cpp)
foreach(hooks quorvanta_platform_test_hooks quorvanta_platform_no_test_hooks)
    target_link_libraries(${hooks} PUBLIC quorvanta::platform)
    quorvanta_warnings(${hooks})
endforeach()
if(QUORVANTA_TEST_HOOKS)
    add_library(quorvanta::platform_hooks ALIAS quorvanta_platform_test_hooks)
else()
    add_library(quorvanta::platform_hooks ALIAS quorvanta_platform_no_test_hooks)
endif()

target_sources(quorvanta_platform PRIVATE
    common/runtime.cpp
    common/runtime_asio.cpp
    common/http_curl.cpp)
target_link_libraries(quorvanta_platform PRIVATE quorvanta::asio CURL::libcurl)

target_sources(quorvanta_platform_memory PRIVATE
    memory/runtime_memory.cpp)

quorvanta_test(platform_runtime_tests
    SOURCES tests/runtime_test.cpp
    LIBS quorvanta::platform quorvanta::platform_memory)

quorvanta_test(platform_http_tests
    SOURCES tests/http_test.cpp
    LIBS quorvanta::platform quorvanta::platform_hooks quorvanta::platform_memory
         quorvanta::test_support)
if(TARGET platform_http_tests)
    target_compile_definitions(platform_http_tests PRIVATE
        QUORVANTA_HTTP2_SERVER="${CMAKE_CURRENT_SOURCE_DIR}/tests/http2_server.js")
endif()

# Asio's atomic_thread_fence draws GCC's -Wtsan note under the thread sanitizer; the
# fences guard nothing TSan needs to see (Asio's own locks do).
if(QUORVANTA_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(quorvanta_platform PRIVATE -Wno-tsan)
endif()

# The benchmark trusts the stand-in's CA through the test knobs.
if(QUORVANTA_TEST_HOOKS)
    quorvanta_benchmark(platform_http_benchmark
        SOURCES benchmarks/http_benchmark.cpp
        LIBS quorvanta::platform quorvanta::test_support)
endif()
