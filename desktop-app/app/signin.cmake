# Desktop library: service requests, device key, device facts, sign-in, launch, sign-out.

target_sources(quorvanta_app PRIVATE
    src/api.cpp
    src/device.cpp
    src/launch.cpp
    src/signin.cpp
)
