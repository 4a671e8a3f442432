# Desktop library: service requests, device key, device facts, sign-in, launch, sign-out.

target_sources(quorvanta_app PRIVATE
    src/api.cpp
    src/device.cpp
    src/launch.cpp
    src/signin.cpp
)

quorvanta_test(app_signin_tests
    SOURCES tests/device_test.cpp tests/api_test.cpp tests/signin_flow_test.cpp
    LIBS quorvanta::test_support_app)

if(QUORVANTA_GUI)
    quorvanta_test(app_device_key_gtk_tests GUI
        SOURCES tests/device_key_gtk_test.cpp
        LIBS quorvanta::app quorvanta::platform_gtk)
    # The Linux system facts need no display.
    quorvanta_test(app_os_release_tests
        SOURCES tests/os_release_flow_test.cpp
        LIBS quorvanta::test_support_app quorvanta::platform_memory quorvanta::platform_gtk)
endif()
