// The source each shared precompiled header is built with (see
// TrembitPrecompiledHeaders.cmake).
