// The plug-in path: --plugins, QEL_PLUGIN_PATH, the program's folder; names hide later ones;
// unloadable files are skipped with a warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_test_support.h"

using enginetest::BinFolder;
using enginetest::RunQel;
using enginetest::ScratchFolder;
using enginetest::WriteText;
using ::testing::HasSubstr;

namespace {

// The tests run this Lua script through qel with plug-ins placed in different folders, and read
// from its output which file was loaded and whether it registered the Watermark function. Copies
// of the same plug-in in several folders show which folder wins, as the printed path tells them
// apart. The last test repeats the check on an installed tree, started through the shell with the
// plug-in settings removed.
const char* kListPlugins =
    "for i, path in ipairs(qel.plugins) do print(i, path) end\n"
    "print('Watermark', type(Watermark))\n";

}  // namespace

TEST(PluginLoading, TheProgramFolderPluginIsRegistered) {
  ScratchFolder folder;
  WriteText(folder / "list.lua", kListPlugins);
  // The variable is set to nothing so that a value inherited from the caller cannot add folders;
  // only the program's own folder is left.
  const auto outcome = RunQel({"run", folder / "list.lua"}, {"QEL_PLUGIN_PATH="});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("registered - Watermark plug-in\n"));
  // Lua's print puts a tab between its values, so this is entry 1 of the list followed by its
  // path.
  EXPECT_THAT(outcome.out, HasSubstr("1\t" + BinFolder() + "/qel_Watermark.so\n"));
  EXPECT_THAT(outcome.out, HasSubstr("Watermark\tfunction\n"));
}

TEST(PluginLoading, EarlierFoldersHideTheSameNameAndBrokenFilesAreSkipped) {
  ScratchFolder folder;
  ScratchFolder first;
  ScratchFolder second;
  WriteText(folder / "list.lua", kListPlugins);
  // With the program's own folder there are now three plug-ins of the same name, and only the one
  // in first may load.
  std::filesystem::copy_file(BinFolder() + "/qel_Watermark.so", first / "qel_Watermark.so");
  std::filesystem::copy_file(BinFolder() + "/qel_Watermark.so", second / "qel_Watermark.so");
  WriteText(second / "qel_broken.so", "not a library");
  WriteText(second / "unrelated.so", "not a plug-in name, never opened");

  // --plugins comes before QEL_PLUGIN_PATH, which comes before the program's folder.
  const auto outcome = RunQel({"--plugins", first.path(), "run", folder / "list.lua"},
                              {"QEL_PLUGIN_PATH=" + second.path()});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("1\t" + first.path() + "/qel_Watermark.so\n"));
  // A second entry would start a new line with 2 and a tab; the leading newline keeps digits
  // within a path from matching.
  EXPECT_EQ(outcome.out.find("\n2\t"), std::string::npos) << "the same name was loaded twice: " << outcome.out;
  // The broken file must be named in a warning, while the exit code above stays 0.
  EXPECT_THAT(outcome.err, HasSubstr("qel_broken.so"));
  EXPECT_EQ(outcome.err.find("unrelated.so"), std::string::npos);

  // From the environment alone.
  const auto fromEnvironment = RunQel({"run", folder / "list.lua"}, {"QEL_PLUGIN_PATH=/nonexistent:" + second.path()});
  EXPECT_THAT(fromEnvironment.out, HasSubstr("1\t" + second.path() + "/qel_Watermark.so\n"));
}

TEST(PluginLoading, TheInstalledLayoutFindsItsPluginWithoutSettings) {
  ScratchFolder prefix;
  // Output goes to a log in the prefix, so a failed install can show its text in the assertion.
  const std::string install = "cmake --install '" QEL_BINARY_DIR "' --prefix '" + prefix.path() + "' > '" +
                              prefix.path() + "/install.log' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << enginetest::ReadText(prefix / "install.log");
  WriteText(prefix / "list.lua", kListPlugins);
  // Run the installed program, not the build's, with nothing on the plug-in path.
  const std::string run = "env -u QEL_PLUGIN_PATH -u LD_LIBRARY_PATH '" + prefix.path() + "/bin/qel' run '" +
                          prefix.path() + "/list.lua' > '" + prefix.path() + "/run.log' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << enginetest::ReadText(prefix / "run.log");
  const std::string log = enginetest::ReadText(prefix / "run.log");
  // The path still contains bin/.., which shows that the plug-in was found relative to the
  // program's folder.
  EXPECT_THAT(log, HasSubstr(prefix.path() + "/bin/../lib/qel/qel_Watermark.so"));
  EXPECT_THAT(log, HasSubstr("Watermark\tfunction"));
}
