// qel's entry point: the logging library's lifetime around the program, and the last word on
// anything thrown, even before main (a library's start-up under a tight address-space limit).
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include <log4cplus/initializer.h>

#include "engine/cli/program.h"

namespace {

// Out of memory and failed thread starts are said as such; the process ends with status 1, not by
// abort.
[[noreturn]] void EndWithMessage(const char* what) {
  char line[512];
  const int length = std::snprintf(line, sizeof line, "qel: %s\n", what);
  if (length > 0) [[maybe_unused]] const ssize_t ignored = write(2, line, static_cast<std::size_t>(length));
  _exit(1);
}

const char* Describe(std::exception_ptr thrown, char* buffer, std::size_t size) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::system_error& failure) {
    const int code = failure.code().value();
    std::snprintf(buffer, size, "%s: %s", code == EAGAIN || code == ENOMEM ? "out of memory" : "system error",
                  failure.what());
  } catch (const std::exception& failure) {
    std::snprintf(buffer, size, "internal error: %s", failure.what());
  } catch (...) {
    return "internal error: an unknown exception";
  }
  return buffer;
}

void OnTerminate() {
  char buffer[400];
  const std::exception_ptr thrown = std::current_exception();
  EndWithMessage(thrown ? Describe(thrown, buffer, sizeof buffer) : "internal error: terminate called");
}

// Runs before any library's start-up code. Under an address-space limit, threads reserve 1 MiB of
// stack instead of the stack limit's 8, so that the worker threads of the libraries fit.
void BeforeLibraries(int, char**, char**) {
  std::set_terminate(OnTerminate);
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  std::size_t stack = 0;
  constexpr std::size_t kStack = std::size_t{1} << 20;
  if (pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > kStack &&
      pthread_attr_setstacksize(&attributes, kStack) == 0)
    pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
}

__attribute__((section(".preinit_array"), used)) void (*const kBeforeLibraries)(int, char**, char**) = BeforeLibraries;

}  // namespace

int main(int argc, char** argv) {
  try {
    log4cplus::Initializer logInitializer;
    return qel::engine::RunProgram(argc, argv);
  } catch (...) {
    char buffer[400];
    EndWithMessage(Describe(std::current_exception(), buffer, sizeof buffer));
  }
}
