// A library with one thread-local value, for dlopen: glibc mallocs its thread-local block the
// first time a thread reaches the value (through __tls_get_addr).
__attribute__((tls_model("global-dynamic"))) __thread long thread_value;

__attribute__((visibility("default"))) long* ThreadValueAddress(void) { return &thread_value; }
