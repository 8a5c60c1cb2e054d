// AddressSanitizer's defaults for the fuzz targets (ASAN_OPTIONS, as a fuzzing cluster
// sets it, still overrides them). Each input builds a board and frees it; freed blocks
// wait in the quarantine before they are used again, 256 MB of them by default. With
// 64 MB the fuzzer reuses memory it has touched instead of faulting in new pages:
// RebootLoopDxe takes 0.86 of the CPU for the same inputs, and 151 MB at its peak
// instead of 415. A use of a freed block is still caught until 64 MB more have been
// freed after it.
extern "C" const char *__asan_default_options() {
  return "quarantine_size_mb=64";
}
