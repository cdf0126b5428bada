// Process running through posix_spawn, with standard output and error captured in files.
#include "engine_test_support.h"

#include <lcms2.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/saved_profile.h"

// Gives the engine tests their tools: starting the real qel program, scratch folders, and making
// and reading back files and pictures. RunQel and RunQelLimited build an argument list and hand it
// to Spawn, which waits for the process and returns its exit code and output. StartQel and WaitQel
// split that in two for tests that act while qel runs. Failures are reported through GoogleTest
// from inside the helpers, and most of these do not stop the calling test. The variable below is
// declared by hand because POSIX leaves that to the program.
extern char** environ;

namespace enginetest {

// QEL_BIN in the environment of the tests takes precedence over the build folder compiled in, so
// the same tests can run against another build.
std::string BinFolder() {
  const char* bin = std::getenv("QEL_BIN");
  return bin != nullptr ? bin : QEL_BINARY_DIR "/bin";
}

std::string QelPath() { return BinFolder() + "/qel"; }

namespace {

// Runs one process to its end. Its output goes to files, not pipes, so a child that writes a lot
// cannot block on a full pipe while this function only polls for its exit. Entries of environment
// have the form NAME=value and take the place of inherited ones.
Outcome Spawn(std::vector<std::string> argumentStrings, const std::vector<std::string>& environment,
              const std::string& workingDirectory) {
  // Removed with its files when this function returns, so both outputs are read into the outcome
  // before that.
  ScratchFolder capture;
  const std::string outPath = capture / "out";
  const std::string errPath = capture / "err";

  std::vector<char*> argv;
  // posix_spawn wants pointers to writable characters, hence the list taken by value. The pointers
  // hold only while argumentStrings is not changed.
  for (std::string& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> environmentStrings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Compares whole names up to the equals sign: an added HOME=/x drops the inherited HOME but
    // keeps HOMEPATH. With both entries left in, which one the child reads would not be certain.
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& added) {
      return added.substr(0, added.find('=')) == name;
    });
    if (!replaced) environmentStrings.push_back(text);
  }
  // Has to come before the pointers are collected, because growing the vector may move its
  // strings.
  environmentStrings.insert(environmentStrings.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : environmentStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading standard input gives end of file at once, so qel cannot wait on the terminal of
  // whoever runs the tests.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string previous;
  // The child inherits the current folder, so the whole test process moves there for the moment of
  // the start and back right after. No other thread may rely on relative paths meanwhile, and a
  // relative program path would be looked up from the new folder.
  if (!workingDirectory.empty()) {
    previous = std::filesystem::current_path().string();
    std::filesystem::current_path(workingDirectory);
  }
  // A process group of its own, so that a run that hangs can be ended with its workers.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose number is the child's own pid, which is what lets the kill
  // below address it as -child.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  // Returns the error number itself instead of setting errno, so the message below is made from
  // that value.
  const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (!previous.empty()) std::filesystem::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return outcome;
  }
  int status = 0;
  constexpr int kTimeoutMs = 180000;
  // Counts the pauses, not the clock: 36000 rounds of 5 ms make the limit, so the real wait is at
  // least 180 s.
  for (int waited = 0;; waited += 5) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
    if (waited >= kTimeoutMs) {
      ADD_FAILURE() << "qel did not finish within " << kTimeoutMs / 1000 << " s: " << argumentStrings.back();
      // The minus sign sends the signal to the whole group, so qel's worker processes end too
      // unless they have left it.
      kill(-child, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie, and fills status:
      // signal 9 then gives exit code 137.
      waitpid(child, &status, 0);
      break;
    }
    usleep(5000);
  }
  // The shell's convention for a death by signal: 128 plus its number, so a segmentation fault
  // (11) gives 139 and cannot be taken for qel's own 1 or 2.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = ReadText(outPath);
  outcome.err = ReadText(errPath);
  return outcome;
}

}  // namespace

Outcome RunQel(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const std::string& workingDirectory) {
  std::vector<std::string> argumentStrings = {QelPath()};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  return Spawn(std::move(argumentStrings), environment, workingDirectory);
}

// The shell sets the limits on itself and exec then replaces it with qel, which keeps the limits,
// the pid and the process group, so waiting and killing work as in a direct run. The path is
// passed as $0 and the arguments as "$@", which keeps spaces in them intact. The limits are pasted
// in unquoted and may hold several words. If ulimit fails, qel is not started and the exit code is
// the shell's.
Outcome RunQelLimited(const std::string& limits, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment) {
  std::vector<std::string> argumentStrings = {"/bin/sh", "-c", "ulimit " + limits + " && exec \"$0\" \"$@\"",
                                              QelPath()};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  return Spawn(std::move(argumentStrings), environment, "");
}

// Returns as soon as the process is started, with its pid, which is also its group number. The
// caller owns the two output files and has to collect the process with WaitQel. A failed start
// gives -1, which must not be passed on: waitpid takes it to mean any child.
int StartQel(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath) {
  std::vector<std::string> argumentStrings = {QelPath()};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentStrings) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
  return spawned == 0 ? child : -1;
}

// Blocks without a time limit, unlike Spawn. A signal that interrupts the wait is no result, so
// the call is repeated; exit codes follow the same 128 plus signal rule.
int WaitQel(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-engine-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the six X in place, so the string holds the real path
  // only after this call.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The form with an error code does not throw on a file system error; an exception leaving a
  // destructor would end the whole test program.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
  // A directory is listed in no fixed order; sorting lets tests compare with a written list. Only
  // the top level is listed, with subfolders as plain names.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  // A fatal ASSERT leaves just this helper: the test that called it goes on, already marked as
  // failed.
  ASSERT_TRUE(out.good()) << path;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that is missing or cannot be opened reads as an empty string, without a failure. Where
// that difference matters, a test needs Exists as well.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

// Pixels are stored blue, green, red, and the parameters come in that order: Solid(8, 8, 0, 0,
// 255) is red.
Picture Solid(std::uint32_t width, std::uint32_t height, std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  Picture picture{width, height, false, {}};
  for (std::uint32_t i = 0; i < width * height; ++i) picture.pixels.insert(picture.pixels.end(), {blue, green, red});
  return picture;
}

Picture Pattern(std::uint32_t width, std::uint32_t height, bool alpha, unsigned seed) {
  Picture picture{width, height, alpha, {}};
  picture.pixels.resize(picture.stride() * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = picture.pixels.data() + y * picture.stride() + x * (alpha ? 4 : 3);
      // The sums wrap at 256, so the same size and seed give the same picture on each run: at x =
      // 40, y = 0, seed 0 blue is 280 - 256 = 24. Another seed shifts the channels.
      p[0] = static_cast<std::uint8_t>(x * 7 + y * 3 + seed * 11);
      p[1] = static_cast<std::uint8_t>(x * 3 + y * 13 + seed * 5);
      p[2] = static_cast<std::uint8_t>(x * 17 + y * 5 + seed);
      // The remainder is taken before the subtraction, which keeps alpha within 0 to 255: at x =
      // 30, y = 0 it is 255 - 270 % 256 = 241.
      if (alpha) p[3] = static_cast<std::uint8_t>(255 - ((x + 2 * y) * 9) % 256);
    }
  return picture;
}

void WritePicture(const std::string& path, const Picture& picture, qel::codecs::FileFormat format,
                  const qel::codecs::ImageMetadata* metadata, int quality) {
  // The view only points into the picture's pixels, so the picture has to stay unchanged until the
  // encoder returns.
  qel::codecs::ImageView view{picture.pixels.data(), picture.width, picture.height, picture.stride(),
                              picture.alpha ? qel::codecs::PixelLayout::Bgra32 : qel::codecs::PixelLayout::Bgr24};
  qel::codecs::EncodeOptions options;
  options.format = format;
  options.quality = quality;
  const auto status = qel::codecs::EncodeToPath(view, metadata, options, path);
  ASSERT_EQ(status, qel::codecs::EncodeStatus::Ok) << path << ": " << qel::codecs::DescribeStatus(status);
}

Picture ReadPicture(const std::string& path, qel::codecs::ImageMetadata* metadata) {
  qel::codecs::DecodeOptions options;
  options.readMetadata = true;
  options.rowAlignment = 1;
  qel::codecs::DecodedImage image;
  const auto status = qel::codecs::DecodeFile(path, options, image);
  Picture picture;
  EXPECT_EQ(status, qel::codecs::DecodeStatus::Ok) << path << ": " << qel::codecs::DescribeStatus(status);
  // After a failed decode the caller gets a default picture, and its metadata is left untouched.
  if (status != qel::codecs::DecodeStatus::Ok) return picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.alpha = image.layout == qel::codecs::PixelLayout::Bgra32;
  picture.pixels.resize(picture.stride() * picture.height);
  // Copied row by row because the decoder's stride and the picture's own are separate values; the
  // result has rows of exactly picture.stride() bytes.
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(picture.pixels.data() + y * picture.stride(), image.pixels.data() + y * image.stride,
                picture.stride());
  if (metadata != nullptr) *metadata = image.metadata;
  return picture;
}

std::vector<std::uint8_t> ExifBlock(int orientation, const std::string& description) {
  // Little-endian TIFF header; IFD0 with ImageDescription (0x010E, ASCII), Orientation (0x0112,
  // SHORT) and the EXIF sub-directory pointer (0x8769); the sub-directory holds DateTimeOriginal
  // (0x9003, ASCII). Texts follow the directories.
  std::vector<std::uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](unsigned value) {
    block.push_back(value & 0xFF);
    block.push_back((value >> 8) & 0xFF);
  };
  auto put32 = [&](unsigned value) {
    put16(value & 0xFFFF);
    put16(value >> 16);
  };
  const std::string taken = kExifDateTaken;
  // Offsets count from the start of the block. A directory is a 2-byte count, 12 bytes for each
  // entry and a 4-byte link to the next one: 2 + 36 + 4 = 42 bytes here. So the sub-directory is
  // at 50 and the description at 68; with "scans" (6 bytes with its zero) the date is at 74. A new
  // entry has to be counted here as well.
  const unsigned ifd0 = 8, ifd0Size = 2 + 3 * 12 + 4;
  const unsigned exifIfd = ifd0 + ifd0Size, exifIfdSize = 2 + 12 + 4;
  const unsigned descriptionAt = exifIfd + exifIfdSize;
  const unsigned descriptionLength = static_cast<unsigned>(description.size() + 1);
  const unsigned takenAt = descriptionAt + descriptionLength;
  put16(3);
  // An entry is tag, type, count and a 4-byte value, with the tags in rising order. Texts (type 2)
  // hold an offset there, which TIFF expects for values over four bytes, so the description needs
  // at least four characters.
  put16(0x010E), put16(2), put32(descriptionLength), put32(descriptionAt);
  // A SHORT fits into the value field itself: it takes the first two bytes, and the zero after it
  // fills the field up to four.
  put16(0x0112), put16(3), put32(1), put16(static_cast<unsigned>(orientation)), put16(0);
  put16(0x8769), put16(4), put32(1), put32(exifIfd);
  put32(0);
  put16(1);
  put16(0x9003), put16(2), put32(static_cast<unsigned>(taken.size() + 1)), put32(takenAt);
  put32(0);
  block.insert(block.end(), description.begin(), description.end());
  block.push_back(0);
  block.insert(block.end(), taken.begin(), taken.end());
  block.push_back(0);
  return block;
}

std::vector<std::uint8_t> IccProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  std::vector<std::uint8_t> extra(400);
  // The product wraps at 32 bits and its top byte is kept, which gives the same scattered bytes on
  // each run: 0, 158, 60 and so on.
  for (std::uint32_t i = 0; i < 400; ++i) extra[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  // Added before the profile is saved, so the returned bytes are an sRGB profile that also carries
  // this 400-byte tag.
  cmsWriteRawTag(profile, static_cast<cmsTagSignature>(0x7A7A7A7A), extra.data(), 400);
  return codec_test::SaveProfile(profile);
}

}  // namespace enginetest
