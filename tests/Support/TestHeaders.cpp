// The object of the tests' precompiled header (tests/CMakeLists.txt): the header is
// what is shared; this source only gives it a target to be built for.
