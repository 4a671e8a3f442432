# Sources and tests of the shell services.

if(QUORVANTA_GUI)
    quorvanta_test(platform_gtk_window_tests GUI
        SOURCES tests/gtk_window_test.cpp
        LIBS PkgConfig::GTK3 PkgConfig::X11)
endif()
