// Several marks from --mark ITEMS and --marks FILE: a mark's syntax, the keys and values read by the
// command's own option parser, the style the command's options lend every mark, and marks files in
// TOML and JSON with the errors that name the file, the mark and the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/options/mark_items.h"
#include "engine/options/marks_file.h"
#include "engine/options/watermark_options.h"
#include "engine_test_support.h"
#include "include/WatermarkTextLimits.h"

using qel::engine::MarkItem;
using qel::engine::MarkOptions;
using qel::engine::MarkTexts;
using qel::engine::ParseOutcome;
using qel::engine::WatermarkOptions;
using ::testing::HasSubstr;

namespace {

// Adds an input and an output so that each test lists only the options it is about; in.png need
// not exist, as parsing alone is tested. The exit code starts at -1, so a parser that asks to exit
// without setting one fails here. Whatever was written to stderr comes back in errors, also after
// success.
ParseOutcome Parse(std::vector<std::string> arguments, WatermarkOptions& options, std::string& errors) {
  arguments.insert(arguments.end(), {"in.png", "-o", "out.png"});
  int exitCode = -1;
  ::testing::internal::CaptureStderr();
  const ParseOutcome outcome = qel::engine::ParseWatermarkOptions(arguments, options, exitCode);
  errors = ::testing::internal::GetCapturedStderr();
  if (outcome == ParseOutcome::Exit) {
    EXPECT_EQ(exitCode, 2) << errors;
  }
  return outcome;
}

// Writes the items in a form that tells a missing value from an empty one: a bare key gives
// [bold], while a key with an empty value would give [text=].
std::string Items(const std::vector<MarkItem>& items) {
  std::string text;
  for (const MarkItem& item : items) text += "[" + item.key + (item.value ? "=" + *item.value : "") + "]";
  return text;
}

}  // namespace

// The cases fix the splitting rules: blanks around keys and values are dropped, one closing
// semicolon is allowed, and either kind of quote protects semicolons and blanks. Only the first
// equals sign separates, so text=a=b has the value a=b.
TEST(MarkItems, ItemsAreSplitAtSemicolonsWithQuotesKeepingTheirs) {
  const struct {
    const char* text;
    const char* items;
  } cases[] = {
      {"text=© {year} Ada;gravity=southeast;size=3%", "[text=© {year} Ada][gravity=southeast][size=3%]"},
      {" text = A B ; bold ;", "[text=A B][bold]"},
      {"text='A; B';offset=-20,10", "[text=A; B][offset=-20,10]"},
      {"text=\" padded \" ; italic=false", "[text= padded ][italic=false]"},
      {"text=a=b", "[text=a=b]"},
  };
  for (const auto& c : cases) {
    std::vector<MarkItem> items;
    std::string error;
    ASSERT_TRUE(qel::engine::SplitMarkItems(c.text, items, error)) << c.text << ": " << error;
    EXPECT_EQ(Items(items), c.items) << c.text;
  }
}

// An empty item is refused wherever it stands. One semicolon at the end is fine, as the test above
// shows, but "text=A;;" leaves an empty item between the two. Each message must also show the
// KEY=VALUE form, whichever rule was broken.
TEST(MarkItems, MalformedMarksAreRefusedWithTheAcceptedForm) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "the mark is empty"},
      {"=x", "a value without a key"},
      {"text=A;;size=3%", "an empty item"},
      {"text=A;;", "an empty item"},
      {";text=A", "an empty item"},
      {"text='A; B", "not closed"},
      {"text='A' B;size=3", "after the closing quote"},
  };
  for (const auto& c : cases) {
    std::vector<MarkItem> items;
    std::string error;
    EXPECT_FALSE(qel::engine::SplitMarkItems(c.text, items, error)) << c.text;
    EXPECT_THAT(error, HasSubstr(c.says)) << c.text;
    EXPECT_THAT(error, HasSubstr("KEY=VALUE")) << c.text;
  }
}

TEST(MarkItems, EachMarkIsReadLikeTheCommandLineAndTakesTheCommandsStyle) {
  WatermarkOptions options;
  std::string errors;
  // The command's own mark gets values that differ from those of the --mark items, so a value
  // taken from the wrong place shows up below.
  ASSERT_EQ(Parse({"--text", "TOP", "--gravity", "north", "--font", "DejaVu Serif", "--size", "30", "--bold",
                   "--color", "navy", "--opacity", "40%", "--angle", "20",
                   "--mark", "text=© {year} Ada;gravity=southeast;margin=2%;size=3%;opacity=70%;bold=false",
                   "--mark", "text=B\\nC;fit=50%;colour=white;italic;tile;tile-gap=10,20;tile-stagger"},
                  options, errors),
            ParseOutcome::Run)
      << errors;
  ASSERT_EQ(options.marks.size(), 2u);
  const MarkOptions& first = options.marks[0];
  EXPECT_EQ(first.label, "--mark 1");
  EXPECT_TRUE(first.textTemplate.HasFields());  // filled in for each file, as on the command line
  EXPECT_EQ(first.placement.gravity, "southeast");
  ASSERT_TRUE(first.placement.margin.has_value());
  EXPECT_TRUE(first.placement.margin->percent);
  // Percentages are kept as shares of one: 3% becomes 0.03 here and 70% becomes 0.7 below.
  EXPECT_DOUBLE_EQ(first.placement.sizeShare, 0.03);
  EXPECT_DOUBLE_EQ(first.opacity, 0.7);
  EXPECT_FALSE(first.bold);              // its own value wins
  EXPECT_EQ(first.font, "DejaVu Serif");  // the command's style is every mark's default
  EXPECT_EQ(first.colour, 0x000080u);
  EXPECT_EQ(first.angle, 0);  // the turn and the placement are each mark's own

  const MarkOptions& second = options.marks[1];
  // The argument holds a backslash and an n, which the parser turns into a real line break.
  EXPECT_EQ(second.text, "B\nC");
  EXPECT_DOUBLE_EQ(second.placement.fitShare, 0.5);
  EXPECT_DOUBLE_EQ(second.placement.sizeShare, 0);  // a fitted mark takes no size, not the command's
  EXPECT_EQ(second.colour, 0xFFFFFFu);
  EXPECT_TRUE(second.bold);
  EXPECT_TRUE(second.italic);
  EXPECT_TRUE(second.placement.tile);
  EXPECT_TRUE(second.placement.stagger);
  // The second number of tile-gap=10,20 is the vertical gap.
  EXPECT_DOUBLE_EQ(second.placement.gapY.value, 20);
  EXPECT_DOUBLE_EQ(options.opacity, 0.4);  // the command's own mark is left as it was
  EXPECT_EQ(options.placement.gravity, "north");

  // Marks alone: the command's own options then give only the style.
  WatermarkOptions alone;
  // There is no --text or --image here, so --size can only serve as the default for the marks. A
  // placement option such as --gravity has no such use and is refused in that position, as a case
  // in the next test shows.
  ASSERT_EQ(Parse({"--size", "3%", "--mark", "text=A;gravity=south"}, alone, errors), ParseOutcome::Run) << errors;
  ASSERT_EQ(alone.marks.size(), 1u);
  EXPECT_DOUBLE_EQ(alone.marks[0].placement.sizeShare, 0.03);
}

// A mark is named by its position among the --mark options and by its text, so the one after
// --text is still number 1. The two spellings color and colour count as one key, hence "given
// twice". Options that concern the whole command, such as script or -o, are unknown keys inside a
// mark.
TEST(MarkItems, BadMarksExitWith2NamingTheMarkAndTheKey) {
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--mark", "text=A;sise=3%"}, "--mark 1 'text=A;sise=3%': unknown key 'sise'"},
      {{"--text", "A", "--mark", "text=B", "--mark", "text=C;gravity=up"}, "--mark 2 'text=C;gravity=up': --gravity: 'up'"},
      {{"--mark", "text="}, "'text' needs a value"},
      {{"--mark", "text;size=3%"}, "'text' needs a value"},
      {{"--mark", "text=A;bold=maybe"}, "bold=true or bold=false"},
      {{"--mark", "text=A;size=3;size=4"}, "'size' is given twice"},
      {{"--mark", "text=A;color=x;colour=y"}, "'colour' is given twice"},
      {{"--mark", "size=3%;gravity=south"}, "--mark 1 'size=3%;gravity=south': nothing to draw"},
      {{"--mark", "text=A;tile;gravity=south"}, "--gravity cannot be combined with --tile"},
      {{"--mark", "text=A;fit=50%;size=3%"}, "--fit and --size cannot be combined"},
      {{"--mark", "image=/nonexistent/logo.png"}, "--image: /nonexistent/logo.png"},
      {{"--mark", "text=A;script=x.lua"}, "unknown key 'script'"},
      {{"--mark", "text=A;-o=x"}, "unknown key '-o'"},
      {{"--gravity", "south", "--mark", "text=A"}, "--gravity places the mark of --text or --image"},
      {{"--script", "/nonexistent.lua", "--mark", "text=A"}, "cannot be combined with --script"},
  };
  for (const auto& c : cases) {
    WatermarkOptions options;
    std::string errors;
    EXPECT_EQ(Parse(c.arguments, options, errors), ParseOutcome::Exit) << c.says;
    EXPECT_THAT(errors, HasSubstr(c.says));
  }
}

TEST(MarksFile, TomlAndJsonListTheSameMarks) {
  enginetest::ScratchFolder folder;
  // The sizes come in both forms on purpose: the string "3%" must end up as a share of 0.03, the
  // plain number 40 in the mark's size field.
  enginetest::WriteText(folder / "marks.toml", R"([[mark]]
text = "© {year} Ada"
gravity = "southeast"
size = "3%"
opacity = 0.7

[[mark]]
text = "DRAFT"
size = 40
bold = true
angle = -30
)");
  enginetest::WriteText(folder / "marks.json", R"({"marks": [
  {"text": "© {year} Ada", "gravity": "southeast", "size": "3%", "opacity": 0.7},
  {"text": "DRAFT", "size": 40, "bold": true, "angle": -30}
]})");
  // No extension: told apart by the content.
  enginetest::WriteText(folder / "toml-marks", enginetest::ReadText(folder / "marks.toml"));
  // The same marks as a bare list, without the object around them that marks.json has; both shapes
  // are accepted.
  enginetest::WriteText(folder / "json-marks", R"([
  {"text": "© {year} Ada", "gravity": "southeast", "size": "3%", "opacity": 0.7},
  {"text": "DRAFT", "size": 40, "bold": true, "angle": -30}
])");
  for (const char* name : {"marks.toml", "marks.json", "toml-marks", "json-marks"}) {
    WatermarkOptions options;
    std::string errors;
    // One further --mark is given with each file, so the list must hold three marks and their
    // order can be checked.
    ASSERT_EQ(Parse({"--marks", folder / name, "--mark", "text=last"}, options, errors), ParseOutcome::Run)
        << name << ": " << errors;
    ASSERT_EQ(options.marks.size(), 3u) << name;
    EXPECT_EQ(options.marks[0].placement.gravity, "southeast") << name;
    EXPECT_DOUBLE_EQ(options.marks[0].placement.sizeShare, 0.03) << name;
    EXPECT_DOUBLE_EQ(options.marks[0].opacity, 0.7) << name;
    // The label carries the file's name without its folder, and numbers the marks from 1 within
    // that file.
    EXPECT_EQ(options.marks[0].label, std::string(name) + " mark 1");
    EXPECT_EQ(options.marks[1].size, 40) << name;
    EXPECT_TRUE(options.marks[1].bold) << name;
    EXPECT_EQ(options.marks[1].angle, -30) << name;
    EXPECT_EQ(options.marks[2].text, "last") << name;  // --mark comes after the file's
  }
}

// Each case breaks one thing: a value of the wrong kind, an unknown key, a refused value, bad
// syntax or the wrong outer shape. In list.toml the first mark is sound, so the message must count
// to mark 2. Errors in a value keep the option's name, such as --gravity, behind the file and
// mark.
TEST(MarksFile, WrongFilesAndValuesNameTheFileTheMarkAndTheKey) {
  enginetest::ScratchFolder folder;
  const struct {
    const char* name;
    const char* content;
    const char* says;
  } cases[] = {
      {"list.toml", "[[mark]]\ntext = \"A\"\n[[mark]]\ntext = \"B\"\nsize = [3, 4]\n", "list.toml: mark 2: size: a list is not a value"},
      {"list.json", R"([{"text": "A", "offset": {"x": 1}}])", "list.json: mark 1: offset: an object is not a value"},
      {"key.json", R"([{"text": "A", "sise": "3%"}])", "key.json: mark 1: unknown key 'sise'"},
      {"value.toml", "[[mark]]\ntext = \"A\"\ngravity = \"up\"\n", "value.toml: mark 1: --gravity: 'up'"},
      {"broken.json", R"([{"text": "A",]})", "broken.json: not valid JSON"},
      {"broken.toml", "[[mark]\ntext = 1\n", "broken.toml: not valid TOML"},
      {"other.toml", "[[mark]]\ntext = \"A\"\n[output]\nfolder = \"x\"\n", "holds only [[mark]] tables"},
      {"object.json", R"({"mark": []})", "an object with only \"marks\""},
      {"empty.json", "[]", "empty.json: holds no marks"},
      {"scalar.json", "[1]", "mark 1 is not an object"},
  };
  for (const auto& c : cases) {
    enginetest::WriteText(folder / c.name, c.content);
    WatermarkOptions options;
    std::string errors;
    EXPECT_EQ(Parse({"--marks", folder / c.name}, options, errors), ParseOutcome::Exit) << c.name;
    EXPECT_THAT(errors, HasSubstr(c.says)) << c.name;
  }
  WatermarkOptions options;
  std::string errors;
  EXPECT_EQ(Parse({"--marks", folder / "missing.toml"}, options, errors), ParseOutcome::Exit);
  EXPECT_THAT(errors, HasSubstr("--marks: " + folder / "missing.toml"));
  // A folder in place of a file is refused with the same exit code as a missing file.
  EXPECT_EQ(Parse({"--marks", folder.path()}, options, errors), ParseOutcome::Exit);
}

// A text past what the plug-in lays out in one call is refused before any file is read, from the
// command line, a --mark and a marks file alike; so is a marks file larger than any list of marks.
TEST(MarksFile, ATextPastTheLimitAndAnOversizedFileExitWith2) {
  enginetest::ScratchFolder folder;
  // Exactly the longest text allowed; one more letter makes the shortest one that must be refused.
  const std::string atLimit(kLongestWatermarkText, 'a');
  const std::string over = atLimit + "a";
  std::string accents;
  // The loop runs once more than the limit, and each round adds one accented letter of two UTF-8
  // bytes. With a limit of 65536 that is 65537 characters in 131074 bytes.
  for (std::size_t i = 0; i <= kLongestWatermarkText; ++i) accents += "\xC3\xA9";
  enginetest::WriteText(folder / "over.toml", "[[mark]]\ntext = \"" + over + "\"\n");
  enginetest::WriteText(folder / "accents.json", "[{\"text\": \"" + accents + "\"}]");
  enginetest::WriteText(folder / "fits.toml", "[[mark]]\ntext = \"" + atLimit + "\"\n");
  // The mark itself is valid and the bulk is a TOML comment, so only the size of the file can be
  // the reason for refusing it.
  enginetest::WriteText(folder / "huge.toml", "[[mark]]\ntext = \"A\"\n# " + std::string(qel::engine::kLargestMarksFile, 'x') + "\n");
  const std::string limit = "the text is longer than 65536 characters, the most that a mark draws";
  const struct {
    std::vector<std::string> arguments;
    std::string says;  // empty: accepted
  } cases[] = {
      {{"--text", over}, "--text: " + limit},
      {{"--text", atLimit.substr(0, 100) + "\\n" + atLimit.substr(102)}, ""},  // \n is one character
      {{"--mark", "text=" + over}, "--mark 1 'text=" + atLimit.substr(0, 75) + "...': --text: " + limit},
      {{"--marks", folder / "over.toml"}, "over.toml: mark 1: --text: " + limit},
      {{"--marks", folder / "accents.json"}, "accents.json: mark 1: --text: " + limit},
      {{"--marks", folder / "fits.toml"}, ""},
      {{"--marks", folder / "huge.toml"}, "huge.toml: larger than 4 MiB"},
  };
  for (const auto& c : cases) {
    WatermarkOptions options;
    std::string errors;
    const ParseOutcome outcome = Parse(c.arguments, options, errors);
    // An empty says stands for a case that must be accepted. The errors are cut to 300 characters
    // so that a failure does not print a text of 65537 letters.
    EXPECT_EQ(outcome, c.says.empty() ? ParseOutcome::Run : ParseOutcome::Exit) << c.says << errors.substr(0, 300);
    if (!c.says.empty()) {
      EXPECT_THAT(errors, HasSubstr(c.says));
      // The refused texts are far longer than 400 bytes, so this fails if a message repeats one in
      // full.
      EXPECT_LT(errors.size(), 400u) << "one short line";
    }
  }
}
