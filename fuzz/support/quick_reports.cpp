// Error reports pause the calling thread for half a second; a fuzzer that waited would try two
// inputs a second. The module's objects linked into a fuzzer call this definition instead of the
// platform's, which the executable's own symbol takes precedence over.
#include "host/win/kernel.h"

void Sleep(DWORD) {}
