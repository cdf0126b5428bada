// Parsing and checking the watermark command's options. CLI11 splits the arguments; every value is
// then checked here so that each message names its option and the accepted range the same way.
#include "engine/options/watermark_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <CLI/CLI.hpp>

#include "engine/options/colour_names.h"
#include "engine/base/lowercase.h"
#include "engine/base/number_text.h"
#include "engine/base/input_files.h"
#include "engine/options/mark_items.h"
#include "engine/options/option_suggestion.h"
#include "host/codecs/common/image_codecs.h"
#include "host/codecs/common/metadata_privacy.h"

namespace qel::engine {
namespace {

// UsageFormatter returns this text in place of the usage line CLI11 would build from the options,
// so a change to the INPUT or output options has to be repeated here by hand.
constexpr const char* kUsage = "Usage: qel watermark [OPTIONS] INPUT... (-o FILE | --out-dir DIR | --in-place)\n";

constexpr const char* kDescription =
    "Draws a text and/or image watermark, centred, over each INPUT image and writes the result.\n"
    "INPUT is an image file or a folder of them (-r: with its sub-folders), or - for a page on standard\n"
    "input; -o - writes the page to standard output (messages always go to standard error).\n"
    "Given twice, an option takes its last value; --mark and INPUT add up.\n";

// A raw string literal, so the \n in the --text example below reaches the reader as a backslash
// and an n, and the quotes need no escapes. The text holds percent signs (35%, %Y), so it must be
// printed as an argument and never as a format string.
constexpr const char* kFooter = R"(Formats: PNG, JPEG, TIFF, WebP, BMP and GIF are read and written; .rgb files (headerless
interleaved 8-bit RGB) with --raw-size. The output has the input's format unless --format or the
-o name says otherwise.

What is kept: the resolution, EXIF, IPTC, ICC profile and XMP of the input where the output format
carries them (--strip leaves out all but the resolution and the ICC profile), and the alpha channel (the watermark is drawn on the colour and the transparency is
kept; formats without alpha drop it, and so does every format when it is opaque everywhere). EXIF orientation is applied first, so the watermark stands
upright on the picture as it is displayed, and the output says orientation 1. Colours: an RGB
input keeps its ICC profile (the colour is converted into it); grey and CMYK inputs with a profile
are converted through it into sRGB. A grey input stays grey (PNG, JPEG, TIFF) while the watermark
adds no colour; palette and 16-bit inputs become 8-bit colour. Each lossy change is said in one line
per file unless -q.

Pages and frames: every page of a TIFF and every frame of an animated GIF or WebP is drawn, one
page at a time, and all of them are written to a TIFF, GIF or WebP output (each TIFF page with its
own resolution, metadata and compression; frames with their delays and loop count). Frames are
written as the viewer sees them, composed and whole, so the watermark stands still. A format of one
image refuses such an input unless --page N picks one page or --pages-to-files writes each to
NAME-1.EXT, NAME-2.EXT, ...; --page N also picks one page into a TIFF, GIF or WebP output. A script
gets info.page and info.pages.

Several marks: each --mark ITEMS is one more mark, its options as KEY=VALUE items separated by ';'
(the option names without --; a flag alone or as bold=true/false; a value in quotes may hold ';';
an empty item ';;' is refused). --marks FILE lists marks with the same keys, as TOML or JSON:
  [[mark]]                                [{"text": "© {year} Ada", "gravity": "southeast",
  text = "© {year} Ada"                     "size": "3%", "opacity": 0.7},
  gravity = "southeast"                    {"image": "logo.png", "gravity": "northwest",
  size = "3%"                               "image-scale": "15%"}]
  opacity = 0.7
The mark of --text/--image is drawn first, then the file's marks, then each --mark, in one pass
over the page. --font, --font-index, --size, --bold, --italic, --color, --opacity and
--image-opacity are every mark's defaults; what is drawn, --angle and the placement are each
mark's own. With -v, a mark that lies entirely off the page is named (it draws nothing).

Output names: --out-name TEMPLATE names each output in --out-dir (at the input's place under it) or
beside its input, from the fields known before the file is read; {ext} is --format's extension when
given, and {page} numbers the files of --pages-to-files. A '/' in a field's value becomes '_'; a
template that writes two inputs to one file, writes over an input or leaves the output folder is
refused (exit status 2).

Outputs are written to a temporary file in the target folder and renamed into place: a failure,
a kill or Ctrl-C never leaves a half-written file. An existing output is only replaced with
--force; --in-place replaces the inputs themselves.

Exit status: 0 all written or skipped (an output that exists is left alone without --force, said
and counted as skipped; or listed with --dry-run), 1 some
inputs failed (each is named with the reason), 2 bad options (nothing was touched), 128 + the
signal's number when interrupted (130 for Ctrl-C).

Examples:
  qel watermark --text "CONFIDENTIAL" --bold --size 48 --angle 45 --opacity 35% page.png -o out.png
  qel watermark --text "© Example" --color white --opacity 0.6 --size 24 photos/ --out-dir marked/ -j 4
  qel watermark --image logo.png --opacity 50% scan.jpg -o scan-marked.jpg --quality 92
  qel watermark --text "縦書き" --font "@WenQuanYi Micro Hei" --vertical --size 36 page.png -o vertical.png
  qel watermark --text DRAFT --in-place -r drafts/
  qel watermark --script my_mark.lua --text DRAFT page.png -o scripted.png
  qel watermark --text DRAFT --raw-size 640x480 page.rgb -o out.rgb
  qel watermark --text "© Ada" --gravity southeast --margin 2% --size 3% photos/ --out-dir corner/
  qel watermark --text CONFIDENTIAL --fit 80% --angle 30 page.png -o fitted.png
  qel watermark --text COPY --size 3% --tile --tile-gap 6%,10% --tile-stagger --angle 30 page.png -o tiled.png
  qel watermark --image logo.png --image-scale 15% --gravity northwest --margin 20 page.png -o placed-logo.png
  qel watermark --mark 'text=© {year} Ada;gravity=southeast;size=3%;opacity=70%' --mark 'image=logo.png;gravity=northwest;image-scale=15%' page.png -o marks.png
  qel watermark --text DRAFT --marks marks.toml page.png -o marked-twice.png
  qel watermark --image logo.png --angle 15 --gravity southeast --margin 2% page.png -o turned-logo.png
  qel watermark --text "© Ada" --color white --stroke 2,black --shadow 3,3,4 --gravity south --margin 3% scan.jpg -o legible.jpg
  qel watermark --text "Line one\nlonger line two" --align right --line-spacing 1.3 --gravity northeast page.png -o lines.png
  qel watermark --text DRAFT --font /usr/share/fonts/truetype/freefont/FreeSerif.ttf page.png -o serif.png
  qel watermark --text DRAFT - -o - --format jpeg < page.png | qel watermark --text COPY - -o piped.png
  qel watermark --text DRAFT photos/ --out-dir marked/ --skip-existing
  qel watermark --text "{stem} {width}x{height} © {exif:Artist|Example} {date:%Y}" photos/ --out-dir named/
  qel watermark --text DRAFT photos/ --out-dir half/ --json --shard 1/2
  qel watermark --text DRAFT photos/ --out-dir proofs/ --dry-run
  qel watermark --text DRAFT -r photos/ --out-dir marked/ --out-name '{stem}-marked.{ext}'
  qel watermark --text "© Ada" --strip --keep Copyright,Artist scan.jpg -o shared.jpg
  find photos -name '*.jpg' -print0 | qel watermark --text DRAFT --files-from - -0 --out-dir marked/
)";

// The values as typed, for options that need more checking than CLI11 does; Validate turns them
// into the typed members of WatermarkOptions. An empty string stands for an option that was not
// given, and its member then keeps its default.
struct RawOptions {
  MarkTexts mark;
  std::string dpi, quality, subsampling, compression, jobs, threads, rawSize, page, strip, keep;
};

// Returns false whatever it is given, so that a check can report, set exit status 2 and leave in
// one statement: return Fail(...).
bool Fail(const std::string& message, int& exitCode) {
  std::fprintf(stderr, "qel watermark: %s\n", message.c_str());
  exitCode = 2;
  return false;
}

// Checks a whole number in low to high, both included, and leaves it in value. The caller must
// give up on false, because the message has been printed by then.
bool CheckWhole(const std::string& option, const std::string& text, long low, long high, const char* unit,
                long& value, int& exitCode) {
  std::string message;
  // The order of the || matters: CheckWholeOption fills message, and Fail runs only when it
  // returned false. As Fail returns false too, the whole expression is true just for an accepted
  // value.
  return CheckWholeOption(option, text, low, high, unit, value, message) || Fail(message, exitCode);
}

// --out-name: the template read, and refused when it cannot name files in one folder.
bool CheckOutName(WatermarkOptions& options, std::time_t now, int& exitCode) {
  // The template must not be empty, since front() and back() are called on it below; Validate
  // calls this function only when --out-name was given.
  const std::string& name = options.outName;
  if (!options.output.empty()) return Fail("--out-name names the outputs of --out-dir (or beside each input); -o gives the name itself", exitCode);
  if (options.inPlace) return Fail("--out-name and --in-place exclude each other (--in-place writes each input's own name)", exitCode);
  // Parse has to succeed before the questions about fields below, which are put to the parsed
  // template. now is the same time that the mark texts get, so {date} agrees between a file's name
  // and its watermark.
  if (std::string error; !options.outNameTemplate.Parse(name, now, error)) return Fail("--out-name: " + error, exitCode);
  if (const std::string field = options.outNameTemplate.FirstPageField(); !field.empty())
    return Fail("--out-name: " + field + " is known only once the page is read, and the names are chosen before any "
                "file is (for --skip-existing, --dry-run and the check that no two inputs share an output)", exitCode);
  if (options.outNameTemplate.HasPageNumber() && !options.pagesToFiles)
    return Fail("--out-name: {page} numbers the files of --pages-to-files; give that too, or leave {page} out", exitCode);
  // A name stays in its folder: not absolute, no "..", a file name after the last '/'.
  if (name.front() == '/' || name.back() == '/')
    return Fail("--out-name: '" + name + "' must be a file name in the output folder (with sub-folders before a '/')", exitCode);
  // Walks the template as written, one part between slashes at a time. With "a/b.png" (7
  // characters) the first slash is at 1 and gives "a"; the next search finds none, min turns npos
  // into 7 and gives "b.png", and at becomes 8, which ends the loop. Using <= lets an empty last
  // part be seen as well.
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t slash = std::min(name.find('/', at), name.size());
    const std::string part = name.substr(at, slash - at);
    // Only whole parts are compared, so "..x" passes while "a/../b" and "a//b" are refused. A '/'
    // inside braces splits too: {date:%Y/%m} is seen as "{date:%Y" and "%m}", and both pass.
    if (part.empty() || part == "." || part == "..")
      return Fail("--out-name: '" + name + "' would leave the output folder or name no file ('" + part +
                  "' between slashes); sub-folders go below it only", exitCode);
    at = slash + 1;
  }
  return true;
}

// Turns the raw texts into typed values and then checks how the options combine. The first failure
// ends it with its message printed, and options may be half filled by then, so it must not be used
// after false. The order counts: marks are read before the checks on what is drawn, --strip before
// --keep, and --format is made canonical before it is compared with the output's name.
bool Validate(const RawOptions& raw, WatermarkOptions& options, int& exitCode) {
  // Read once and handed to every template of the run, so that the command's text, the marks and
  // the output names show the same date even if the clock passes midnight meanwhile.
  const std::time_t now = std::time(nullptr);
  std::string reason;
  if (!CheckMarkOptions(raw.mark, options, now, reason)) return Fail(reason, exitCode);
  // Comes after CheckMarkOptions because the command's own font, size, colour and opacity serve as
  // defaults for each mark. Like that call it reports through reason, and the printing is left to
  // Fail.
  if (!ReadMarks(options, raw.mark, options.marksFile, options.markTexts, now, options.marks, reason))
    return Fail(reason, exitCode);
  // Applies when there are marks but no --text or --image mark of the command's own.
  if (!DrawsSomething(options) && !options.marks.empty()) {
    // The command's own placement and turn belong to the mark of --text/--image; without one they
    // would be lost, so they are asked for in each mark instead.
    const std::string unused = FirstPlacementOption(options, raw.mark);
    // The message shows the option twice: as typed, and with substr(2) cutting the leading dashes
    // to give the key for --mark, so "--gravity" becomes "gravity=...". FirstPlacementOption must
    // therefore return a long option name, or an empty string when none was given.
    if (!unused.empty())
      return Fail(unused + " places the mark of --text or --image, and there is none: give it in each mark instead (" +
                      unused.substr(2) + "=... in --mark or the marks file)", exitCode);
  }
  // Shared by the CheckWhole calls below. Each one sets it before it is read, and each range is
  // small enough for the narrowing cast that follows.
  long value = 0;
  if (!raw.dpi.empty()) {
    if (!CheckWhole("--dpi", raw.dpi, 1, 100000, "dots per inch", value, exitCode)) return false;
    options.dpi = static_cast<int>(value);
  }
  if (!raw.quality.empty()) {
    if (!CheckWhole("--quality", raw.quality, 1, 100, "a quality", value, exitCode)) return false;
    options.quality = static_cast<int>(value);
    // Kept apart from the number, so that later code can tell an explicit --quality 90 from the
    // default of 90.
    options.qualityGiven = true;
  }
  if (!raw.subsampling.empty()) {
    // Accepts the notation with colons as well: "4:2:0" becomes "420". Other spellings pass
    // through unchanged and are refused by the next test.
    const std::string sampling = raw.subsampling == "4:4:4" ? "444" : raw.subsampling == "4:2:2" ? "422"
                                 : raw.subsampling == "4:2:0" ? "420" : raw.subsampling;
    if (sampling != "444" && sampling != "422" && sampling != "420")
      return Fail("--subsampling: '" + raw.subsampling + "' is not 444, 422 or 420", exitCode);
    // stoi cannot throw here, because the text is one of three known numbers by now.
    options.subsampling = std::stoi(sampling);
  }
  if (!raw.strip.empty()) {
    // A bare --strip arrives as the word "true", which CLI11 supplies for a flag without a value;
    // "all" comes from --strip=all, in upper or lower case.
    const std::string what = Lowercase(raw.strip);
    if (what != "true" && what != "all")
      return Fail("--strip: '" + raw.strip + "' is not all (--strip alone keeps the ICC profile, --strip all drops it too)",
                  exitCode);
    options.strip = true;
    options.stripIcc = what == "all";
  }
  if (!raw.keep.empty()) {
    // Relies on options.strip having been set by the block above, so the two blocks cannot change
    // places.
    if (!options.strip)
      return Fail("--keep names the EXIF tags that --strip spares: give --strip too (e.g. --strip --keep Copyright,Artist)",
                  exitCode);
    for (std::size_t at = 0; at <= raw.keep.size();) {
      const std::size_t comma = std::min(raw.keep.find(',', at), raw.keep.size());
      std::string name = raw.keep.substr(at, comma - at);
      // Trims spaces at both ends. For a name of spaces alone the first search gives npos and
      // erases everything; the second then gives npos as well, and npos + 1 wraps to 0, a valid
      // position in the empty string.
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      const std::string tag = codecs::KeepableExifTag(name);
      if (tag.empty())
        return Fail("--keep: '" + name + "' is not an EXIF tag that can be kept (" + codecs::KeepableExifTagNames() + ")",
                    exitCode);
      // Stores the name that KeepableExifTag returned, not the user's spelling. A tag named twice
      // is stored twice.
      options.keepExifTags.push_back(tag);
      at = comma + 1;
    }
  }
  if (!raw.compression.empty()) {
    // Level 0 is a valid value, which is why the test for "given" looks at the raw text and not at
    // the number.
    if (!CheckWhole("--compression", raw.compression, 0, 9, "a PNG compression level", value, exitCode)) return false;
    options.compression = static_cast<int>(value);
  }
  if (!raw.jobs.empty()) {
    if (!CheckWhole("-j", raw.jobs, 1, 256, "a number of worker processes", value, exitCode)) return false;
    options.jobs = static_cast<int>(value);
  }
  if (!raw.threads.empty()) {
    if (!CheckWhole("--threads", raw.threads, 1, 256, "a number of threads", value, exitCode)) return false;
    options.threads = static_cast<unsigned>(value);
  }
  if (!raw.rawSize.empty()) {
    const auto x = raw.rawSize.find_first_of("xX");
    // Without an x both sides become nullopt, and the test below stops at !width before anything
    // is dereferenced. With "640x480" the x is at 3, so the parts are "640" and "480".
    const auto width = x == std::string::npos ? std::nullopt : ParseWhole(raw.rawSize.substr(0, x));
    const auto height = x == std::string::npos ? std::nullopt : ParseWhole(raw.rawSize.substr(x + 1));
    // The shift binds tighter than the comparison, so the limit is 1 << 20 = 1048576, the number
    // in the message. The range also makes the casts to 32 bits below exact.
    if (!width || !height || *width < 1 || *height < 1 || *width > 1 << 20 || *height > 1 << 20)
      return Fail("--raw-size: '" + raw.rawSize + "' is not WIDTHxHEIGHT in pixels (1 to 1048576 each)", exitCode);
    options.rawSize = std::make_pair(static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height));
  }
  if (!raw.page.empty()) {
    // N, or A-B: a range of a PDF's pages.
    const auto dash = raw.page.find('-', 1);
    // The search for the dash started at position 1, so a leading minus does not count as a range:
    // "-3" goes to CheckWhole and gets its message about the accepted numbers. "2-5" has its dash
    // at 1 and is read as 2 and 5.
    if (dash != std::string::npos) {
      const auto from = ParseWhole(raw.page.substr(0, dash)), to = ParseWhole(raw.page.substr(dash + 1));
      // Both ends belong to the range, so "3-3" is accepted and means one page, while "5-2" is
      // refused. The null tests must come first, as the comparisons dereference both values.
      if (!from || !to || *from < 1 || *to < *from || *to > 1000000)
        return Fail("--page: '" + raw.page + "' is not a page N or a range A-B of pages from 1 (e.g. --page 2-5)", exitCode);
      options.page = static_cast<std::uint32_t>(*from);
      // Set for a range only; a single N leaves lastPage as it was, and that is how the two forms
      // differ afterwards.
      options.lastPage = static_cast<std::uint32_t>(*to);
    } else {
      if (!CheckWhole("--page", raw.page, 1, 1000000, "a page number", value, exitCode)) return false;
      options.page = static_cast<std::uint32_t>(value);
    }
  }
  if (options.page && options.pagesToFiles) return Fail("--page and --pages-to-files exclude each other", exitCode);
  if (!options.format.empty()) {
    const std::string canonical = CanonicalFormatName(options.format);
    if (canonical.empty())
      return Fail("--format: '" + options.format + "' is not one of png, jpeg, tiff, webp, avif, heic, jxl, bmp, gif, rgb",
                  exitCode);
    // From here on the format has the one spelling that FormatOfPath also returns, which the
    // comparison with the -o name further down depends on.
    options.format = canonical;
  }

  // Needs the marks already read. A script is enough on its own, without any text, image or mark.
  if (!DrawsSomething(options) && options.marks.empty() && options.script.empty())
    return Fail("nothing to draw: give --text, --image, --mark, --marks or --script", exitCode);
  if (!options.script.empty() && !options.marks.empty())
    return Fail("--mark and --marks cannot be combined with --script: the script draws the page (give its marks "
                "to the script, or draw them with --mark alone)", exitCode);
  if (!options.script.empty() && !CheckInputFile(options.script, reason))
    return Fail("--script: " + options.script + ": " + reason, exitCode);
  if (!options.script.empty()) {
    // Opened and closed again only to show that it can be read, so that an unreadable script ends
    // the run with status 2 before any file is touched. Its contents are not looked at here.
    std::FILE* file = std::fopen(options.script.c_str(), "r");
    if (file == nullptr) return Fail("--script: cannot read " + options.script, exitCode);
    std::fclose(file);
  }

  // Gets the whole of options as checked so far; the rules on inputs and outputs below have not
  // been applied at this point.
  if (std::string error; !FinishAutomationOptions(options.automation, options, error)) return Fail(error, exitCode);

  // Where it goes.
  if (options.inputs.empty()) return Fail("no INPUT given (an image file or a folder)", exitCode);
  // Adds three truth values to count the destinations given: -o with --in-place makes 2 and is
  // refused below. --out-name is not counted, since it names files either inside --out-dir or,
  // with a count of 0, beside each input.
  const int outputs = !options.output.empty() + !options.outDir.empty() + options.inPlace;
  // Runs before the count is judged, so that --out-name with -o or --in-place gets the message
  // written for that pair.
  if (!options.outName.empty() && !CheckOutName(options, now, exitCode)) return false;
  if (outputs == 0 && options.outName.empty())
    return Fail("no output: give -o FILE, --out-dir DIR, --out-name TEMPLATE or --in-place", exitCode);
  if (outputs > 1) return Fail("-o, --out-dir and --in-place exclude each other", exitCode);
  if (options.inPlace && !options.format.empty())
    return Fail("--format cannot be used with --in-place (each file keeps its format)", exitCode);
  // Counts the INPUT arguments that are exactly "-"; a path that merely begins with a dash is not
  // one of them.
  const auto fromStandardInput = std::count(options.inputs.begin(), options.inputs.end(), std::string("-"));
  if (fromStandardInput > 1) return Fail("- (standard input) may be given once", exitCode);
  // Standard input has no name or folder from which an output could be named. As the destinations
  // exclude each other, requiring -o here also rules out --out-dir and --in-place for it.
  if (fromStandardInput == 1 && options.output.empty())
    return Fail("- (standard input) needs -o FILE or -o - (standard output)", exitCode);
  if (!options.output.empty()) {
    if (options.inputs.size() != 1)
      return Fail(options.output == "-" ? "-o - (standard output) takes one INPUT" : "-o takes one INPUT; use --out-dir for several",
                  exitCode);
    // Left empty for standard output and for a name whose extension is unknown; in both cases
    // there is nothing for --format to contradict.
    const std::string named = options.output == "-" ? std::string() : FormatOfPath(options.output);
    // For example, -o a.jpg with --format jpeg agrees, as both are "jpeg". With -o a.png the names
    // differ, and the message suggests .jpg, the extension that goes with the format.
    if (!options.format.empty() && !named.empty() && named != options.format)
      return Fail("-o " + options.output + " is named as " + named + " and --format says " + options.format +
                  ": name the output ." + ExtensionForFormat(options.format) + ", or leave out --format", exitCode);
    // Standard output is exempt, because without --format it takes the input's format.
    if (options.format.empty() && options.output != "-" && FormatOfPath(options.output).empty())
      return Fail("-o: cannot tell the format of '" + options.output + "' (name a .png, .jpg, .tif, .webp, .avif, "
                  ".heic, .jxl, .bmp, .gif or .rgb file, or give --format)", exitCode);
  }
  if (options.pagesToFiles && options.output == "-")
    return Fail("--pages-to-files writes files of their own and cannot go to -o - (standard output)", exitCode);
  if (fromStandardInput == 1 && options.rawSize)
    return Fail("--raw-size: a headerless .rgb page cannot come from standard input (its format is told from its bytes)",
                exitCode);
  // Looks at the names given on the command line, not inside folders. It goes by the extension
  // alone, as a headerless file has nothing in it that tells its size.
  for (const std::string& input : options.inputs) {
    if (FormatOfPath(input) == "rgb" && !options.rawSize)
      return Fail("--raw-size WxH is needed to read " + input, exitCode);
  }
  if (options.quiet && options.verbose) return Fail("--quiet and --verbose exclude each other", exitCode);
  return true;
}

}  // namespace

// Brings a format name to the one spelling used for comparisons, or returns an empty string when
// it is unknown. Case and one leading dot are ignored, so ".JPG" is looked up as "x.jpg"; the "x."
// is there because FormatFromExtension expects a file name. rgb, its alias raw, and pdf are
// answered before the codecs are asked.
std::string CanonicalFormatName(const std::string& name) {
  std::string lower = Lowercase(name);
  // The test for empty comes first because front() on an empty string is undefined.
  if (!lower.empty() && lower.front() == '.') lower.erase(lower.begin());
  if (lower == "rgb" || lower == "raw") return "rgb";
  if (lower == "pdf") return "pdf";
  const codecs::FileFormat format = codecs::FormatFromExtension("x." + lower);
  return format == codecs::FileFormat::Unknown ? std::string() : codecs::FormatName(format);
}

// Expects a canonical name. Only jpeg and tiff have an extension that differs from their name;
// whatever else comes in is returned unchanged.
std::string ExtensionForFormat(const std::string& format) {
  if (format == "jpeg") return "jpg";
  if (format == "tiff") return "tif";
  return format;
}

// Judges by the name alone and does not open the file. The result is a canonical format name, or
// empty when there is no extension or an unknown one.
std::string FormatOfPath(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: in "photos.old/scan" the dot is at 6 and the
  // slash at 10, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  if (Lowercase(path.substr(dot + 1)) == "rgb") return "rgb";
  if (Lowercase(path.substr(dot + 1)) == "pdf") return "pdf";
  const codecs::FileFormat format = codecs::FormatFromExtension(path);
  return format == codecs::FileFormat::Unknown ? std::string() : codecs::FormatName(format);
}

namespace {

// Overrides the usage line and nothing else; the option groups, descriptions and footer keep
// CLI11's own layout.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

// The first argument that no option took, said with the nearest option's name.
std::string UnknownArgumentMessage(const CLI::App& app, const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& globalOptions, const std::string& parserMessage) {
  // CLI11 stores the names without their dashes, so these are put back to make them comparable
  // with what the user typed.
  std::vector<std::string> known;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
    for (const std::string& name : option->get_snames()) known.push_back("-" + name);
  }
  // Returns for the first leftover that looks like an option. Plain words and a lone "-" are
  // passed over.
  for (const std::string& argument : app.remaining()) {
    if (argument.size() < 2 || argument[0] != '-') continue;
    // The argument is looked up in the original command line to find the word after it, which may
    // have been meant as its value. If it occurs several times, the first place counts.
    const auto at = std::find(arguments.begin(), arguments.end(), argument);
    // With "--colour red" this gives "red". It stays empty when the argument is the last one, or
    // when the next word is empty or starts with a dash and so is more likely an option itself.
    const std::string following = at != arguments.end() && at + 1 != arguments.end() && !(at + 1)->empty() && (*(at + 1))[0] != '-' ? *(at + 1) : "";
    return UnknownOptionMessage("watermark", argument, following, known, globalOptions);
  }
  // Reached when no leftover looked like an option; CLI11's own message is then the best there is.
  return parserMessage;
}

}  // namespace

// Declares the options, lets CLI11 split the arguments, then has Validate check the values.
// Options that need no further reading are bound straight to options, the others to raw. Run is
// returned only when everything passed, and exitCode is not written then; Exit means that the help
// (status 0) or an error (status 2) has been printed and the caller should end with exitCode.
ParseOutcome ParseWatermarkOptions(const std::vector<std::string>& arguments, WatermarkOptions& options,
                                   int& exitCode, const std::vector<std::string>& globalOptions) {
  CLI::App app{kDescription, "qel watermark"};
  // As with other tools, the last of a repeated option wins (flags too).
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.formatter(std::make_shared<UsageFormatter>());
  // Has to follow the line above, since it changes the formatter that is installed at that moment.
  app.get_formatter()->column_width(30);
  app.footer(kFooter);
  // CLI11 keeps references to these members and writes to them during parse, so raw must live at
  // least as long as the parsing does.
  RawOptions raw;

  const char* drawing = "Watermark";
  // Options take over the defaults in force when they are added, so the take-last policy above had
  // to be set before this first group.
  AddMarkOptions(app, options, raw.mark, drawing, "Placement");
  // The vector gathers the value of every --mark. allow_extra_args(false) limits each occurrence
  // to one value; without it the INPUT paths that follow would be swallowed as further marks.
  app.add_option("--mark", options.markTexts,
                 "one more mark, drawn over the others: the mark's options as KEY=VALUE items separated by ; (the "
                 "option names without --; a flag alone or as bold=true), e.g. --mark 'text=© {year} Ada;gravity=southeast;size=3%'. Repeatable")
      ->type_name("ITEMS")->allow_extra_args(false)->group(drawing);
  app.add_option("--marks", options.marksFile,
                 "marks from a TOML ([[mark]] tables) or JSON (a list of objects) file, with the keys of --mark; drawn after the --text/--image mark and before the --mark ones")
      ->type_name("FILE")->group(drawing);
  app.add_option("--dpi", raw.dpi, "page resolution that the text size is scaled by, 1 to 100000 (default: the file's, else 96); with --flatten also the resolution a PDF's pages are rendered at (default 200)")
      ->type_name("DPI")->group(drawing);
  app.add_option("--script", options.script,
                 "a Lua file defining watermark(page, params, info) that returns the page to write")
      ->type_name("FILE")->group(drawing);

  const char* files = "Inputs and outputs";
  // A name without dashes makes this a positional argument, and the vector collects all of them.
  app.add_option("INPUT", options.inputs, "image or PDF files, or folders of them; - once for standard input")->type_name("INPUT")->group(files);
  app.add_flag("-r,--recursive", options.recursive, "take the images of sub-folders too")->group(files);
  app.add_option("-o,--output", options.output, "the output file, for one INPUT; - for standard output (the format from --format, else the input's)")->type_name("FILE")->group(files);
  app.add_option("--out-dir", options.outDir, "the output folder for many inputs: same names, created as needed")->type_name("DIR")->group(files);
  app.add_option("--out-name", options.outName,
                 "name each output from a template, in --out-dir or else beside its input: the fields of --text that "
                 "are known before the file is read ({name} {stem} {ext} {dir} {n} {date} {mtime} {env:NAME}; {ext} is "
                 "--format's when given), {page} for --pages-to-files; '/' makes sub-folders. e.g. --out-name '{stem}-marked.{ext}'")
      ->type_name("TEMPLATE")->group(files);
  app.add_option("--format", options.format, "output format: png, jpeg, tiff, webp, avif, heic, jxl, bmp, gif or rgb (default: the input's)")
      ->type_name("FORMAT")->group(files);
  app.add_option("--quality", raw.quality, "JPEG, WebP, AVIF, HEIC and JPEG XL quality, 1 to 100 (default 90); 100 is lossless for WebP, AVIF, HEIC and JPEG XL")->type_name("1-100")->group(files);
  app.add_option("--subsampling", raw.subsampling,
                 "JPEG chroma sampling: 444 (full colour, for text and sharp edges), 422 or 420 (default, smallest)")
      ->type_name("444|422|420")->group(files);
  // A flag bound to a string: given alone it stores "true", and a value is taken only when joined
  // with '='. That is why "--strip all" is rewritten before the parsing.
  app.add_flag("--strip", raw.strip,
               "leave the metadata out of the outputs: EXIF (GPS, camera, dates), XMP, IPTC and comments; the ICC "
               "profile is kept so that colours stay right, unless --strip all")
      ->type_name("[all]")->group(files);
  app.add_option("--keep", raw.keep, "EXIF tags that --strip spares, e.g. --keep Copyright,Artist (with --strip)")
      ->type_name("TAGS")->group(files);
  app.add_option("--compression", raw.compression, "PNG compression level, 0 to 9 (default 6)")->type_name("0-9")->group(files);
  app.add_flag("-f,--force", options.force, "replace existing outputs")->group(files);
  app.add_flag("--in-place", options.inPlace, "replace each input with its watermarked image")->group(files);
  app.add_flag("--sync", options.sync, "force each output to the disk before it replaces anything (survives a power loss; slower)")
      ->group(files);
  app.add_flag("--outline-text", options.outlineText,
               "in a PDF, draw the text as glyph outlines (shapes) instead of text in an embedded font: not "
               "selectable or extractable")
      ->group(files);
  app.add_flag("--flatten", options.flatten,
               "burn the marks into a PDF's pages: each page rendered at --dpi (default 200) and drawn on as an image, "
               "so that no object can be deleted to remove the mark (text is no longer selectable)")
      ->group(files);
  app.add_flag("--linearize", options.linearize,
               "write a PDF linearised (\"fast web view\"); without it the output is not, even when the input was")
      ->group(files);
  app.add_option("--password-file", options.passwordFile,
                 "a PDF's password, the first line of FILE (never on the command line, where other users can see it)")
      ->type_name("FILE")->group(files);
  // Kept as text because it may be N or A-B; Validate tells the two apart.
  app.add_option("--page", raw.page, "only page N of a document (or frame N of an animation), from 1; for a PDF also a range A-B of its pages, the others kept unstamped")
      ->type_name("N|A-B")->group(files);
  app.add_flag("--pages-to-files", options.pagesToFiles,
               "write each page (or frame) to a file of its own: NAME-1.EXT, NAME-2.EXT, ...")
      ->group(files);
  app.add_option("--raw-size", raw.rawSize, "WIDTHxHEIGHT of .rgb inputs (headerless 8-bit RGB)")->type_name("WxH")->group(files);

  const char* running = "Running";
  app.add_option("-j,--jobs", raw.jobs, "worker processes for a batch, 1 to 256 (default 1)")->type_name("N")->group(running);
  app.add_flag("--low-memory", options.lowMemory,
               "draw large pages in small bands (those whose rows cannot be held go through a temporary spool file): about 1.2 pages of memory instead of 2, a little slower; PNG, JPEG, TIFF and raw pages are read and written in bands anyway")
      ->group(running);
  app.add_option("--threads", raw.threads, "encoder threads per worker (default: the cores shared among the workers that run, capped by OMP_NUM_THREADS)")
      ->type_name("N")->group(running);
  app.add_flag("-q,--quiet", options.quiet, "print only errors")->group(running);
  app.add_flag("-v,--verbose", options.verbose, "print each file written, with the time taken to read, draw and write it (on standard error)")->group(running);

  // The counterpart of FinishAutomationOptions, which Validate calls once the values are in.
  AddAutomationOptions(app, options.automation);

  // "--strip all" is "--strip=all": the flag takes its word when one follows it.
  std::vector<std::string> reversed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Only the word all is joined on, in any case. In "--strip scan.jpg" the next word is left
    // alone and stays an INPUT; an input that is itself called all has to be written another way,
    // such as ./all.
    if (arguments[i] == "--strip" && i + 1 < arguments.size() && Lowercase(arguments[i + 1]) == "all") {
      reversed.push_back("--strip=all");
      // Steps over the word just joined, which would otherwise be taken as an INPUT too.
      ++i;
    } else {
      reversed.push_back(arguments[i]);
    }
  }
  // CLI11's parse for a vector takes the arguments from its back, so they must be handed over last
  // first: "--text A b.png" becomes b.png, A, --text.
  std::reverse(reversed.begin(), reversed.end());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help goes to standard output because it was asked for, unlike the messages of Fail,
    // which go to standard error.
    std::printf("%s", app.help().c_str());
    exitCode = 0;
    return ParseOutcome::Exit;
  } catch (const CLI::ExtrasError& failure) {
    // Uses the arguments as the user typed them, in their own order, since the search for the
    // following word depends on it. The value of Fail is not needed here, as the outcome is
    // returned separately.
    Fail(UnknownArgumentMessage(app, arguments, globalOptions, failure.what()), exitCode);
    return ParseOutcome::Exit;
  } catch (const CLI::ParseError& failure) {
    // Must stay the last handler: the two exception types caught above derive from ParseError, and
    // would end up here, as plain errors, if this one came first.
    Fail(failure.what(), exitCode);
    return ParseOutcome::Exit;
  }
  // Checks that span several options can run only now, when each argument has been stored.
  // Validate has already printed its message and set exitCode when it returns false.
  if (!Validate(raw, options, exitCode)) return ParseOutcome::Exit;
  return ParseOutcome::Run;
}

}  // namespace qel::engine
