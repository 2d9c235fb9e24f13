// Qt WebEngine's browser side runs inside the test process. Its library (not built with the
// sanitizers) frees some objects through a base class of a different size, and keeps allocations
// for the life of the process; fontconfig keeps its parsed configuration likewise. Only these
// libraries are exempt: our own code is still checked in full.
//
// The GL driver the engine loads (Mesa's LLVM) gets its thread-local block from malloc. This
// sanitizer runtime takes a block that starts 16 bytes past a page boundary for the layout of
// glibc before 2.25 and reads the allocator's chunk header in front of it as the block's bounds;
// the leak check at exit then scans that bogus range and dies ("Tracer caught signal 11", about one
// run in a hundred). With the glibc we build on, the __tls_get_addr hook learns nothing else (every
// other block is recorded with size 0), so it is off.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0:intercept_tls_get_addr=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif
