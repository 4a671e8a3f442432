# Sources and tests of the services services.
