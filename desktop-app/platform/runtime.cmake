# Sources and tests of the runtime services: the async runtime (real and manual) and
# the HTTP client.

target_sources(quorvanta_platform PRIVATE
    common/runtime.cpp
    common/runtime_asio.cpp)
target_link_libraries(quorvanta_platform PRIVATE quorvanta::asio)

target_sources(quorvanta_platform_memory PRIVATE
    memory/runtime_memory.cpp)

quorvanta_test(platform_runtime_tests
    SOURCES tests/runtime_test.cpp
    LIBS quorvanta::platform quorvanta::platform_memory)
