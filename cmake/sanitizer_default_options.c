// The run-time options that every program of the sanitizer build starts with; ASAN_OPTIONS, read
// after them, can still change them.
//
// GCC 12's LeakSanitizer records the thread-local block of a library loaded with dlopen when the
// library first reaches it (through __tls_get_addr). When that block starts 16 bytes into a page,
// it takes the block for an old glibc's, whose start and size sit in the 16 bytes before it; glibc
// now allocates the block with malloc, so it reads the sanitizer's own chunk header instead, and
// its tracer crashes scanning that made-up range as the process ends ("Tracer caught signal 11").
// qel's PDF module and modern codecs load gnutls, poppler, libjxl and others that way. Without
// following __tls_get_addr those blocks are not scanned as roots: that can add a leak report,
// never hide one.
__attribute__((used, visibility("default"))) const char* __asan_default_options(void) {
  return "intercept_tls_get_addr=0";
}
