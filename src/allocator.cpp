// The allocator of every program built here is jemalloc (linked by CMakeLists.txt; sanitizer
// builds keep the sanitizers' own). It reads these settings when it starts, before main.
//
// A background thread gives back to the kernel the pages that stayed free for
// dirty_decay_ms, in every arena, whichever thread freed them and whether or not that thread
// allocates again; none are kept lazily freed (muzzy pages count as resident until the kernel
// wants them). So memory freed after a burst of large work returns within seconds, without
// trimming calls placed after that work. See docs/architecture.md, "Freed memory".
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,dirty_decay_ms:5000,muzzy_decay_ms:0";
}
