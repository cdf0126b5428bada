// Runs a fuzz target over the files named on the command line, and over every file of the folders
// named there (in name order), for builds without libFuzzer. A path that cannot be read, or a folder
// without files, is an error, so that a corpus that went missing does not pass for a clean run, and
// so is an input after which the process has grown past the memory budget and its fixed cost.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/support/fuzz_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long g_startKilobytes = 0;

// AddressSanitizer keeps freed memory in quarantine and maps its shadow, so the process's peak says
// nothing about the budget there; the check is made by the plain build's replay.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakMeansBudget = false;
#else
constexpr bool kPeakMeansBudget = true;
#endif

bool Replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "replay: %s\n", file.c_str());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  const long grown = PeakKilobytes() - g_startKilobytes;
  if (kPeakMeansBudget && grown > static_cast<long>((qel::fuzz::kBudgetBytes + qel::fuzz::kFixedCostBytes) >> 10)) {
    std::fprintf(stderr, "replay: %s: the process grew by %ld MB, past the memory budget of %zu MB and %zu MB besides\n",
                 file.c_str(), grown >> 10, qel::fuzz::kBudgetBytes >> 20, qel::fuzz::kFixedCostBytes >> 20);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  g_startKilobytes = PeakKilobytes();
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path = argv[i];
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) {
      if (!Replay(path)) return 1;
      ++replayed;
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (files.empty()) {
      std::fprintf(stderr, "replay: no inputs in %s\n", path.c_str());
      return 1;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (!Replay(file)) return 1;
      ++replayed;
    }
  }
  std::printf("replayed %d inputs\n", replayed);
  return 0;
}
