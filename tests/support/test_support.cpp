// Shared support of the test executables (helpers are header-only for now).
