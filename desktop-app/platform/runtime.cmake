# Sources and tests of the runtime services: the async runtime (real and manual) and
# the HTTP client.

# Test builds may point HTTP clients and web views at a loopback stand-in (an extra
# trusted CA, connect-to overrides, shorter timeouts, a proxy). The knobs, and the
# environment variables a test build of the program reads them from, exist only in
# code built with this option; the release build (tools/run.sh builds without tests)
# has none.
option(QUORVANTA_TEST_HOOKS "Compile in the HTTP client's test knobs" ${QUORVANTA_TESTS})
if(QUORVANTA_TEST_HOOKS)
    target_compile_definitions(quorvanta_platform PUBLIC QUORVANTA_TEST_HOOKS=1)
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
    LIBS quorvanta::platform quorvanta::platform_memory quorvanta::test_support)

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
