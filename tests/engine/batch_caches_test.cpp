// A batch keeps what does not change from file to file: the watermark image is decoded once and a
// text that is the same for every file is laid out once, while a text filled in per file is laid
// out for each file and drawn as that file's own. Checked in-process (the counters of the GDI+
// stand-in), with every output equal to the same file watermarked alone by a fresh qel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/cli/global_options.h"
#include "engine/cli/watermark_command.h"
#include "engine/base/worker_threads.h"
#include "engine_test_support.h"
#include "host/gdiplus/gdiplus_diagnostics.h"

namespace {

using namespace enginetest;

struct BatchFolder {
  ScratchFolder folder;
  std::string in = folder / "in";
  std::string logo = folder / "logo.png";
  std::vector<std::string> names = {"a.png", "b.png", "c.png"};

  BatchFolder() {
    std::filesystem::create_directories(in);
    for (std::size_t i = 0; i < names.size(); ++i)
      WritePicture(in + "/" + names[i], Pattern(160, 120, false, static_cast<unsigned>(i + 1)), qel::codecs::FileFormat::Png);
    WritePicture(logo, Pattern(40, 20, true, 9), qel::codecs::FileFormat::Png);
  }
};

std::vector<std::string> MarkArguments(const std::string& text, const std::string& logo) {
  return {"--text", text, "--size", "18", "--angle", "30", "--image", logo, "--image-opacity", "50%", "-q"};
}

int RunInProcess(std::vector<std::string> arguments) {
  qel::engine::GlobalOptions global;
  global.pluginsFolder = BinFolder();
  global.batchInProcess = true;  // the counters read are this process's
  return qel::engine::WatermarkCommand(global, arguments);
}

struct CacheCase {
  const char* text;
  std::size_t layoutsPerBatch;  // 0: one for each file
};

class BatchCaches : public testing::TestWithParam<CacheCase> {};

TEST_P(BatchCaches, DecodeTheImageOnceAndLayOutAnUnchangedTextOnce) {
  const CacheCase& c = GetParam();
  BatchFolder batch;
  const std::string out = batch.folder / "out";
  std::vector<std::string> arguments = MarkArguments(c.text, batch.logo);
  arguments.insert(arguments.end(), {"--out-dir", out, batch.in});

  const std::size_t decodes = qel::gdiplus::FileDecodeCount();
  const std::size_t layouts = qel::gdiplus::TextLayoutsMadeCount();
  ASSERT_EQ(RunInProcess(arguments), 0);
  EXPECT_EQ(qel::gdiplus::FileDecodeCount() - decodes, 1u);
  const std::size_t expected = c.layoutsPerBatch != 0 ? c.layoutsPerBatch : batch.names.size();
  EXPECT_EQ(qel::gdiplus::TextLayoutsMadeCount() - layouts, expected);

  // Nothing kept from one file shows on another: each output is that file's alone.
  for (const std::string& name : batch.names) {
    std::vector<std::string> alone = MarkArguments(c.text, batch.logo);
    alone.insert(alone.end(), {"-o", batch.folder / ("alone-" + name), batch.in + "/" + name});
    alone.insert(alone.begin(), "watermark");
    const Outcome outcome = RunQel(alone);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(ReadText(out + "/" + name), ReadText(batch.folder / ("alone-" + name))) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, BatchCaches,
                         testing::Values(CacheCase{"CONFIDENTIAL", 1}, CacheCase{"{name}", 0}));

TEST(EncoderThreadsPerWorker, SharesTheCoresAmongTheWorkersThatRun) {
  struct Case {
    unsigned cores;
    int workers;
    std::size_t files;
    const char* cap;
    unsigned expected;
  };
  const Case cases[] = {
      {15, 15, 1000, nullptr, 1},  // more files than cores: one thread a worker
      {15, 15, 3, nullptr, 5},     // three files run on three workers
      {15, 15, 1, nullptr, 15},    // one file alone takes every core
      {15, 1, 1000, nullptr, 15},  // one worker
      {15, 4, 100, nullptr, 3},
      {15, 40, 100, nullptr, 1},   // more workers than cores
      {15, 1, 1, "4", 4},          // the environment's cap
      {15, 15, 1000, "4", 1},      // a cap above the share changes nothing
      {15, 1, 1, "0", 15},         // caps that are no number of threads are ignored
      {15, 1, 1, "many", 15},
      {1, 1, 0, nullptr, 1},       // no files
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel::engine::EncoderThreadsPerWorker(c.cores, c.workers, c.files, c.cap), c.expected)
        << c.cores << " cores, " << c.workers << " workers, " << c.files << " files, cap " << (c.cap ? c.cap : "none");
  EXPECT_GE(qel::engine::UsableCores(), 1u);
}

}  // namespace
