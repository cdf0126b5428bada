// The leak check at exit of a program whose dlopened library has its thread-local block 16 bytes
// into a page, where GCC 12's LeakSanitizer misreads the block's bounds and its tracer crashes
// unless the sanitizer build's defaults (cmake/sanitizer_default_options.c) keep it from looking.
// Run as: dlopened_thread_local LIBRARY. 0: the leak check ended well; 77: the block did not land
// there (skipped); anything else: failed.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kPage = 4096, kSkipped = 77, kMostBlocks = 8192 };

// Kept reachable to the end, so that they are no leak.
static void* blocks[kMostBlocks];

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  long* (*address)(void) = (long* (*)(void))dlsym(library, "ThreadValueAddress");
  if (address == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  // Blocks of the thread-local block's size, until the last one is the last of its page: the
  // sanitizer's allocator hands out the next such block 16 bytes into the next page.
  const size_t size = sizeof(long);
  for (int i = 0; i < kMostBlocks; ++i) {
    blocks[i] = malloc(size);
    if ((uintptr_t)blocks[i] % kPage == kPage - 16) break;
  }
  long* value = address();
  *value = 1;
  const unsigned offset = (unsigned)((uintptr_t)value % kPage);
  if (offset != 16) {
    printf("the thread-local block is at %u bytes into its page, not 16: nothing to check\n", offset);
    return kSkipped;
  }
  printf("the thread-local block is 16 bytes into its page; the leak check runs at exit\n");
  return 0;
}
