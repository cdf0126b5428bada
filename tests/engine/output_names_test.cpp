// --out-name: outputs named from a template in --out-dir (or beside each input), with sub-folders
// kept, {page} for --pages-to-files, and the templates refused that would write two inputs to one
// file, leave the output folder, or need a page read before its name is known.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_test_support.h"
#include "page_fixtures.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using ::testing::HasSubstr;

namespace {

// Every file under the folder, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> found;
  // The directory iterator throws on a folder that is not there, so a missing folder counts as one
  // without files.
  if (!Exists(folder)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found.push_back(std::filesystem::relative(entry.path(), folder).string());
  // Iteration order is unspecified, and the expected lists below are compared in order. The sort
  // is by byte, so '-' comes before '.' and '/': a-marked.png precedes a.jpg, and doc-marked-1.png
  // precedes doc/page-1.png.
  std::sort(found.begin(), found.end());
  return found;
}

// Three inputs chosen to clash: a.png and a.jpg share a stem, so a template without {ext} or {n}
// can map both to one name, and sub/b.png shows what becomes of a sub-folder.
class OutputNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(in_ + "/sub");
    WritePicture(in_ + "/a.png", Pattern(16, 12, false), FileFormat::Png);
    WritePicture(in_ + "/a.jpg", Pattern(16, 12, false), FileFormat::Jpeg);
    WritePicture(in_ + "/sub/b.png", Pattern(16, 12, false, 2), FileFormat::Png);
  }
  // Puts the subcommand and a text mark in front, so a test passes just the inputs and the options
  // it is about.
  Outcome Watermark(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"watermark", "--text", "A"});
    return RunQel(arguments);
  }
  ScratchFolder folder_;
  // Built from folder_, which must stay declared above it, since members are initialised in that
  // order.
  const std::string in_ = folder_ / "in";
  // SetUp does not create this folder. The refusal test relies on that to see that a refused run
  // made nothing.
  const std::string out_ = folder_ / "out";
};

TEST_F(OutputNames, TemplatesNameTheOutputs) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> written;  // under out/
  };
  // {n} counts through the whole batch and does not restart in a sub-folder, hence 3 for
  // sub/b.png. It also keeps a.jpg and a.png apart once both become webp. A folder in the template
  // is made inside the input's own sub-folder, as in sub/marked.
  const Case cases[] = {
      {{"--out-name", "{stem}-marked.{ext}"}, {"a-marked.jpg", "a-marked.png", "sub/b-marked.png"}},
      // {ext} is the output's with --format.
      {{"--out-name", "{n}-{stem}.{ext}", "--format", "webp"}, {"1-a.webp", "2-a.webp", "sub/3-b.webp"}},
      {{"--out-name", "marked/{name}.png"}, {"marked/a.jpg.png", "marked/a.png.png", "sub/marked/b.png.png"}},
      // A value cannot move the file: the variable's '/' and '..' stay in the name.
      {{"--out-name", "{env:QEL_TEST_PART}-{name}"}, {".._.._x-a.jpg", ".._.._x-a.png", "sub/.._.._x-b.png"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case writes to its own folder, out1 to out4, so the listing holds the files of one run.
    const std::string out = out_ + std::to_string(++index);
    std::vector<std::string> arguments = {"watermark", "--text", "A", "-r", in_, "--out-dir", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // The variable is set for all cases, but only the last template uses it. Each '/' of its value
    // becomes '_', which turns ../../x into .._.._x.
    const Outcome outcome = RunQel(arguments, {"QEL_TEST_PART=../../x"});
    // arguments[1] is the template, which names the failing case.
    EXPECT_EQ(outcome.exitCode, 0) << c.arguments[1] << ": " << outcome.err;
    EXPECT_EQ(FilesUnder(out), c.written) << c.arguments[1];
  }
  // Three inputs and three outputs for each of four cases make 15. Were the variable's value taken
  // as a path, sub/b.png's output would resolve to x-b.png in the scratch folder and be counted
  // here.
  EXPECT_EQ(FilesUnder(folder_.path()).size(), 3u + 3u * 4u) << "nothing was written outside the output folders";
  EXPECT_EQ(ReadPicture(out_ + "2/1-a.webp").width, 16u);
}

TEST_F(OutputNames, BesideEachInputAndInTheListsOfABatch) {
  // Without --out-dir the outputs join the inputs, so in_ then holds six files. The later runs
  // name a.png alone and are not affected.
  const Outcome beside = Watermark({"-r", in_, "--out-name", "{stem}-marked.{ext}"});
  EXPECT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(FilesUnder(in_), (std::vector<std::string>{"a-marked.jpg", "a-marked.png", "a.jpg", "a.png", "sub/b-marked.png",
                                                        "sub/b.png"}));
  // --dry-run and --skip-existing go by the same names.
  const Outcome listed = Watermark({in_ + "/a.png", "--out-dir", out_, "--out-name", "{stem}-x.{ext}", "--dry-run"});
  EXPECT_EQ(listed.out, in_ + "/a.png -> " + out_ + "/a-x.png\n");
  // The run below needs the a-x.png that this one writes, so a failure here ends the test.
  ASSERT_EQ(Watermark({in_ + "/a.png", "--out-dir", out_, "--out-name", "{stem}-x.{ext}"}).exitCode, 0);
  const Outcome again = Watermark({in_ + "/a.png", "--out-dir", out_, "--out-name", "{stem}-x.{ext}", "--skip-existing"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.err, HasSubstr("nothing to do: 1 skipped"));
}

TEST_F(OutputNames, PageFieldNumbersTheFilesOfPagesToFiles) {
  ASSERT_TRUE(WriteTiffPages(folder_ / "doc.tif", {{Solid(20, 10, 200, 10, 10)}, {Solid(20, 10, 10, 200, 10)}}));
  // The '/' in the template gives each document a folder of its own, here doc/.
  const Outcome named = Watermark({folder_ / "doc.tif", "--pages-to-files", "--out-dir", out_, "--out-name",
                                   "{stem}/page-{page}.{ext}", "--format", "png"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  // Without {page}, each page is NAME-N.EXT of the name.
  const Outcome numbered = Watermark({folder_ / "doc.tif", "--pages-to-files", "--out-dir", out_, "--out-name",
                                      "{stem}-marked.png"});
  EXPECT_EQ(numbered.exitCode, 0) << numbered.err;
  // Both runs wrote to the same folder, so their two files each are listed together.
  EXPECT_EQ(FilesUnder(out_), (std::vector<std::string>{"doc-marked-1.png", "doc-marked-2.png", "doc/page-1.png",
                                                         "doc/page-2.png"}));
}

TEST_F(OutputNames, TemplatesThatCannotNameFilesInOneFolderAreRefused) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // {stem}.{ext} is accepted above because a.jpg and a.png keep their extensions, while {stem}.png
  // sends both to a.png. {name} without --out-dir gives each input's own path. The message is
  // matched as a part of stderr.
  const Case cases[] = {
      {{"-r", in_, "--out-dir", out_, "--out-name", "same.png"},
       "--out-name: " + in_ + "/a.png and " + in_ + "/a.jpg would both be written to " + out_ + "/same.png"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "{stem}.png"}, "would both be written to " + out_ + "/a.png"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "../{name}"}, "'../{name}' would leave the output folder"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "/tmp/{name}"}, "must be a file name in the output folder"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "a/./{name}"}, "would leave the output folder or name no file"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "{name}/"}, "must be a file name"},
      {{"-r", in_, "--out-name", "{name}"}, "--out-name: the output " + in_ + "/a.jpg is an input"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "{width}x{height}-{name}"}, "--out-name: {width} is known only once the page is read"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "{exif:Artist}-{name}"}, "{exif:Artist} is known only once"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "{name}-{page}.png"}, "{page} numbers the files of --pages-to-files"},
      {{"-r", in_, "--out-dir", out_, "--out-name", "{nme}"}, "--out-name: {nme} is not a field"},
      {{in_ + "/a.png", "--out-dir", out_, "--out-name", "{stem}.jpg", "--format", "png"},
       out_ + "/a.jpg is named as jpeg and --format says png"},
      {{in_ + "/a.png", "-o", out_ + "/x.png", "--out-name", "{name}"}, "-o gives the name itself"},
      {{in_ + "/a.png", "--in-place", "--out-name", "{name}"}, "--out-name and --in-place exclude each other"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = Watermark(c.arguments);
    // Exit code 2 marks a refused command line, as opposed to 1 for an input that failed.
    EXPECT_EQ(outcome.exitCode, 2) << c.message << "\n" << outcome.err;
    EXPECT_THAT(outcome.err, HasSubstr(c.message));
    // All cases share out_, so a folder made by one would also fail those after it.
    EXPECT_FALSE(Exists(out_)) << c.message;
  }
  // Some cases have no --out-dir and could only have written here, beside the inputs.
  EXPECT_EQ(FilesUnder(in_), (std::vector<std::string>{"a.jpg", "a.png", "sub/b.png"}));
}

}  // namespace
