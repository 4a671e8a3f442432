# Per-target warnings and the project-wide sanitizer and fuzzer switches.

function(quorvanta_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                             -Wnon-virtual-dtor -Wold-style-cast
                                             -Wcast-align -Woverloaded-virtual)
    if(QUORVANTA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Debug information as line tables only: the stacks of a crash or a sanitizer report keep
# their functions, files and lines, and a build takes about a third less time than with
# full debug information (-g).
add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)

# Sanitizer builds compile at -O1, as the sanitizers' own guides advise: at -O2 the
# address-sanitizer build took twice as long.
if(NOT QUORVANTA_SANITIZE STREQUAL "")
    add_compile_options(-O1)
endif()

if(QUORVANTA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(QUORVANTA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT QUORVANTA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QUORVANTA_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(QUORVANTA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "QUORVANTA_FUZZ needs clang (CXX=clang++)")
    endif()
    # Instrument everything for coverage; only fuzz targets link the libFuzzer main.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Test code (test binaries, their helper programs and support libraries) compiles at -O0:
# it is most of a build's compile time and little of a test's run time (an end-to-end test
# source compiles in 18 s at -O0 and 40 s at -O1 under ASan + UBSan; 9 s and 14 s at -O0
# and -O2 in the normal build). The program's own code keeps the build's level.
function(quorvanta_test_code target)
    target_compile_options(${target} PRIVATE -O0)
endfunction()

# Adds a libFuzzer target: quorvanta_fuzzer(name source... LIBS lib...).
function(quorvanta_fuzzer name)
    if(NOT QUORVANTA_FUZZ)
        return()
    endif()
    cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QUORVANTA_FUZZERS ${name})
endfunction()

# quorvanta_add_test(NAME [SHARDS n] [COST seconds] COMMAND command...): registers a test
# binary with CTest. With SHARDS, n tests NAME_1ofn ... NAME_nofn each run every nth case
# of the binary (GoogleTest's sharding), so that a binary whose cases mostly wait runs them
# side by side. COST (about the seconds a run takes) lets CTest start long tests first
# before it has timings of its own, as on a fresh clone. The names go to
# QUORVANTA_TEST_NAMES in the caller's scope.
function(quorvanta_add_test name)
    cmake_parse_arguments(arg "" "SHARDS;COST" "COMMAND" ${ARGN})
    if(NOT arg_SHARDS OR arg_SHARDS LESS_EQUAL 1)
        add_test(NAME ${name} COMMAND ${arg_COMMAND})
        set(names ${name})
    else()
        set(names)
        math(EXPR last "${arg_SHARDS} - 1")
        foreach(index RANGE ${last})
            math(EXPR number "${index} + 1")
            set(shard ${name}_${number}of${arg_SHARDS})
            add_test(NAME ${shard} COMMAND ${arg_COMMAND})
            set_property(TEST ${shard} APPEND PROPERTY ENVIRONMENT
                "GTEST_TOTAL_SHARDS=${arg_SHARDS}" "GTEST_SHARD_INDEX=${index}")
            list(APPEND names ${shard})
        endforeach()
    endif()
    if(arg_COST)
        set_tests_properties(${names} PROPERTIES COST ${arg_COST})
    endif()
    set(QUORVANTA_TEST_NAMES ${names} PARENT_SCOPE)
endfunction()

# Adds a GoogleTest executable and registers it with CTest.
# quorvanta_test(name SOURCES ... LIBS ... [LABELS ...] [GUI] [SHARDS n] [COST seconds]
#                [LOCALES locale...])
# GUI tests run inside the virtual desktop (tests/virtual-desktop.sh), each shard in one
# of its own. Each of LOCALES (such as tr_TR.UTF-8) runs the binary once more under that
# locale, as NAME_tr_TR (tests/support/src/test_locale.cpp).
function(quorvanta_test name)
    if(NOT QUORVANTA_TESTS)
        return()
    endif()
    cmake_parse_arguments(arg "GUI" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS;LABELS;LOCALES" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main)
    quorvanta_warnings(${name})
    quorvanta_test_code(${name})
    set(labels ${arg_LABELS})
    if(NOT arg_TIMEOUT)
        set(arg_TIMEOUT 300)
    endif()
    set(options)
    if(arg_SHARDS)
        list(APPEND options SHARDS ${arg_SHARDS})
    endif()
    if(arg_COST)
        list(APPEND options COST ${arg_COST})
    endif()
    if(arg_GUI)
        list(APPEND labels gui)
        quorvanta_add_test(${name} ${options}
            COMMAND ${PROJECT_SOURCE_DIR}/tests/virtual-desktop.sh $<TARGET_FILE:${name}>
                    --gtest_color=no)
    else()
        quorvanta_add_test(${name} ${options} COMMAND ${name} --gtest_color=no)
    endif()
    set_tests_properties(${QUORVANTA_TEST_NAMES} PROPERTIES LABELS "${labels}" TIMEOUT ${arg_TIMEOUT})
    if(arg_LOCALES)
        target_link_libraries(${name} PRIVATE quorvanta_test_locale)
    endif()
    foreach(locale ${arg_LOCALES})
        string(REGEX REPLACE "\\..*$" "" tag "${locale}")
        add_test(NAME ${name}_${tag} COMMAND ${name} --gtest_color=no)
        set_tests_properties(${name}_${tag} PROPERTIES LABELS "${labels}" TIMEOUT ${arg_TIMEOUT}
            SKIP_RETURN_CODE 77 ENVIRONMENT "QUORVANTA_TEST_LOCALE=${locale};QUORVANTA_TEST_LOCALE_DIR=${CMAKE_BINARY_DIR}/test-locales")
    endforeach()
endfunction()

# Adds a Google Benchmark executable.
function(quorvanta_benchmark name)
    if(NOT QUORVANTA_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} benchmark::benchmark)
    quorvanta_warnings(${name})
    set_property(GLOBAL APPEND PROPERTY QUORVANTA_BENCHMARK_TARGETS ${name})
endfunction()
