# Sources and tests of the runtime services.
