# Sources and tests of the system services: credential store, notifications, global
# shortcuts, opener, message dialogs and system facts.

target_sources(quorvanta_platform PRIVATE
    common/credentials.cpp
    common/dialogs.cpp
    common/global_shortcuts.cpp
    common/notifications.cpp
    common/opener.cpp
    common/services_text.cpp
    common/system_facts.cpp)

target_sources(quorvanta_platform_memory PRIVATE
    memory/credentials_memory.cpp
    memory/dialogs_memory.cpp
    memory/global_shortcuts_memory.cpp
    memory/notifications_memory.cpp
    memory/opener_memory.cpp
    memory/system_facts_memory.cpp)

quorvanta_test(platform_services_tests
    SOURCES tests/services_text_test.cpp
            tests/global_shortcuts_test.cpp
            tests/system_facts_test.cpp
            tests/services_memory_test.cpp
    LIBS quorvanta::platform_memory)
