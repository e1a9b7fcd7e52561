// The source the shared GoogleTest precompiled header is built with.
