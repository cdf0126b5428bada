// The built plug-in loads with every symbol resolved and exports register_in_engine and nothing else.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ModulePath() {
  const char* bin = std::getenv("QEL_BIN");
  return std::string(bin != nullptr ? bin : QEL_BINARY_DIR "/bin") + "/qel_Watermark.so";
}

TEST(ModuleExports, LoadsAndExportsOnlyRegisterInEngine) {
  void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "register_in_engine"), nullptr);
  EXPECT_EQ(dlsym(module, "_Z9WatermarkP9lua_State"), nullptr);
  dlclose(module);

  // Every defined dynamic symbol of the module, by name.
  FILE* listing = popen(("nm -D --defined-only --format=just-symbols '" + ModulePath() + "'").c_str(), "r");
  ASSERT_NE(listing, nullptr);
  std::string names;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, listing) != nullptr) names += buffer;
  ASSERT_EQ(pclose(listing), 0);
  EXPECT_EQ(names, "register_in_engine\n");
}

}  // namespace
