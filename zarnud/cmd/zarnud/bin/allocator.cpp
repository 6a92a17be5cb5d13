// zarnud's allocator settings. Outside the sanitizer build zarnud is linked
// with jemalloc, whose arenas are shared by the threads that run on them,
// not owned by each connection's thread, and which gives the pages its
// heaps no longer use back to the system by itself: a background thread
// purges pages left unused for a quarter of a second, whether the daemon is
// busy or idle. With glibc's allocator each connection's thread took a heap
// of its own, and what was freed there stayed resident, spread over many
// heaps.
#if defined(ZARNUD_JEMALLOC)
extern "C" {
// Read by jemalloc when the process starts.
const char* malloc_conf = "background_thread:true,dirty_decay_ms:250,muzzy_decay_ms:0";
}
#endif
