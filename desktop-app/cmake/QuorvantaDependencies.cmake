# Every third-party dependency, found once for the whole project.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

# Standalone Asio ships neither a pkg-config file nor a CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(quorvanta_asio INTERFACE)
add_library(quorvanta::asio ALIAS quorvanta_asio)
target_include_directories(quorvanta_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(quorvanta_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(quorvanta_asio INTERFACE Threads::Threads)

if(QUORVANTA_GUI)
    pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
    pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
    pkg_check_modules(WEBKIT_WEB_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
    pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
    pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
endif()

if(QUORVANTA_TESTS)
    find_package(GTest REQUIRED)
    find_package(OpenSSL REQUIRED)
endif()

if(QUORVANTA_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
