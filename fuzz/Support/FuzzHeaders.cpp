// The object of the fuzz builds' precompiled header (fuzz/CMakeLists.txt): the header is
// what is shared; this source only gives it a target to be built for.
