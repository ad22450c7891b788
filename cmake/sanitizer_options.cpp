// Sanitizer defaults built into every program, module and test of the sanitizer build, so they
// hold however it is run (the environment's ASAN_OPTIONS still adds to them and overrides).
//
// The runtime's __tls_get_addr interceptor of GCC up to 13 (and of older LLVM) takes a thread's
// dynamic TLS block that happens to start 16 bytes past a page boundary for a header of old
// glibc and reads a bogus range from before it; the leak check at exit then scans that range
// and its tracer dies on signal 11. Dynamic TLS is what the modules we dlopen (the HTTPS and TLS
// clients, through their libraries) use on the threads that run them. Without the interceptor
// those blocks are plain heap blocks to the leak check, reached from the thread they belong to.
// Weak: the static libraries carry a copy too, and a program links several of them whole.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
