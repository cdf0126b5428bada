// qel watermark under a memory limit: large pages are drawn through the spool in bands and give
// the same file.
#include <sys/inotify.h>
#include <unistd.h>

#include "watermark_command_fixture.h"

using namespace enginetest;
using qel::codecs::FileFormat;
using qel::codecs::ImageMetadata;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The limited run is compared byte for byte with an unlimited run of the same job, so drawing in
// bands may change nothing in the file, headers included.
TEST(WatermarkMemory, ATightLimitSpoolsAndGivesTheSameFile) {
  ScratchFolder folder;
  // Kept apart from the inputs and outputs, so that an entry left here at the end can only come
  // from temporary storage.
  ScratchFolder temporary;
  WritePicture(folder / "page.png", Pattern(600, 600, false), FileFormat::Png);
  WritePicture(folder / "logo.png", Pattern(50, 20, false), FileFormat::Png);
  // The list ends in "-o" because withOutput appends the path that belongs to it; a new option
  // must go before it.
  const std::vector<std::string> job = {"watermark", "--image", folder / "logo.png", "--opacity", "60%",
                                        "--format", "bmp", folder / "page.png", "-o"};
  auto withOutput = [&](const std::string& out) {
    std::vector<std::string> arguments = job;
    arguments.push_back(out);
    return arguments;
  };
  const auto free = RunQel(withOutput(folder / "free.bmp"));
  ASSERT_EQ(free.exitCode, 0) << free.err;
  // The page is about 1 MiB: 2.5 MiB holds it, its copy and a few bands, not a page-high band.
  std::vector<std::string> limited = {"--memory-limit", "2560K"};
  for (const std::string& argument : withOutput(folder / "limited.bmp")) limited.push_back(argument);
  const auto tight = RunQel(limited, {"TMPDIR=" + temporary.path(), "TMP=" + temporary.path()});
  ASSERT_EQ(tight.exitCode, 0) << tight.err;
  EXPECT_EQ(ReadText(folder / "limited.bmp"), ReadText(folder / "free.bmp"));
  EXPECT_THAT(temporary.Entries(), ::testing::IsEmpty()) << "a spool file was left";
}

// Names created in a folder while the object lives (inotify).
class CreatedNames {
 public:
  // Without IN_NONBLOCK the last read in Take would wait for further events instead of ending the
  // loop.
  explicit CreatedNames(const std::string& folder) : descriptor_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(descriptor_, folder.c_str(), IN_CREATE);
  }
  ~CreatedNames() { close(descriptor_); }
  // A copy would close the same descriptor twice.
  CreatedNames(const CreatedNames&) = delete;
  CreatedNames& operator=(const CreatedNames&) = delete;
  // Drains the queue: a second call returns only names created since the first.
  std::vector<std::string> Take() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = read(descriptor_, buffer, sizeof buffer)) > 0;)
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0) names.emplace_back(event->name);
        // The length counts the padding after the name, so a 10-character name padded to 16 bytes
        // moves on by 16 + 16 = 32.
        at += sizeof(inotify_event) + event->len;
      }
    return names;
  }

 private:
  int descriptor_;
};

TEST(WatermarkMemory, LowMemoryDrawsLargePagesThroughTheSpoolAndGivesTheSameFile) {
  ScratchFolder folder;
  ScratchFolder temporary;
  WritePicture(folder / "page.png", Pattern(1800, 1700, false), FileFormat::Png);  // about 9 MB of pixels
  WritePicture(folder / "logo.png", Pattern(50, 20, false), FileFormat::Png);
  const std::vector<std::string> environment = {"TMPDIR=" + temporary.path(), "TMP=" + temporary.path()};
  auto run = [&](const std::string& out, bool low) {
    std::vector<std::string> arguments = {"watermark", "--image", folder / "logo.png", "--format", "bmp",
                                          folder / "page.png", "-o", out};
    if (low) arguments.push_back("--low-memory");
    // The watch must stand before the command starts, since inotify reports nothing that happened
    // earlier.
    CreatedNames created(temporary.path());
    const auto outcome = RunQel(arguments, environment);
    // An ASSERT would not compile here, as it returns no value from a lambda that gives back
    // names.
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    return created.Take();
  };
  const auto normal = run(folder / "normal.bmp", false);
  const auto low = run(folder / "low.bmp", true);
  EXPECT_THAT(normal, ::testing::IsEmpty()) << "the page fits in one band";
  // Stops the test before low[0] is read from an empty list.
  ASSERT_EQ(low.size(), 1u);
  // Searching back from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(low[0].rfind("qelt_", 0), 0u) << low[0];
  EXPECT_EQ(ReadText(folder / "low.bmp"), ReadText(folder / "normal.bmp"));
  EXPECT_THAT(temporary.Entries(), ::testing::IsEmpty());
}

}  // namespace
