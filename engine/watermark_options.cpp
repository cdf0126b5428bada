// Parsing and checking the watermark command's options. CLI11 splits the arguments; every value is
// then checked here so that each message names its option and the accepted range the same way.
#include "engine/watermark_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <CLI/CLI.hpp>

#include "engine/colour_names.h"
#include "engine/number_text.h"
#include "engine/input_files.h"
#include "host/codecs/image_codecs.h"

namespace qel::engine {
namespace {

// Turns the watermark command's arguments into checked WatermarkOptions, or into an exit code.
// CLI11 stores flags and free text straight in the options, while values with a range or a syntax
// of their own wait as strings in RawOptions. Validate then converts those strings, checks how the
// options combine and stops at the first fault with a message and exit code 2. The format helpers
// reduce format names and file names to one spelling, which Validate relies on for its output and
// raw-size checks.
constexpr const char* kUsage = "Usage: qel watermark [OPTIONS] INPUT... (-o FILE | --out-dir DIR | --in-place)\n";

constexpr const char* kDescription =
    "Draws a text and/or image watermark, centred, over each INPUT image and writes the result.\n"
    "INPUT is an image file or a folder of them (-r: with its sub-folders), or - for a page on standard\n"
    "input; -o - writes the page to standard output (messages always go to standard error).\n";

// A raw string, so the \n in the examples is shown as the two characters a user types; Validate
// turns that pair into a line break.
constexpr const char* kFooter = R"(Formats: PNG, JPEG, TIFF, WebP, BMP and GIF are read and written; .rgb files (headerless
interleaved 8-bit RGB) with --raw-size. The output has the input's format unless --format or the
-o name says otherwise.

What is kept: the resolution, EXIF, IPTC, ICC profile and XMP of the input where the output format
carries them, and the alpha channel (the watermark is drawn on the colour and the transparency is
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

Outputs are written to a temporary file in the target folder and renamed into place: a failure,
a kill or Ctrl-C never leaves a half-written file. An existing output is only replaced with
--force; --in-place replaces the inputs themselves.

Exit status: 0 all written (or skipped with --skip-existing, or listed with --dry-run), 1 some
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
  qel watermark --text "© Ada" --color white --stroke 2,black --shadow 3,3,4 --gravity south --margin 3% scan.jpg -o legible.jpg
  qel watermark --text "Line one\nlonger line two" --align right --line-spacing 1.3 --gravity northeast page.png -o lines.png
  qel watermark --text DRAFT --font /usr/share/fonts/truetype/freefont/FreeSerif.ttf page.png -o serif.png
  qel watermark --text DRAFT - -o - --format jpeg < page.png | qel watermark --text COPY - -o piped.png
  qel watermark --text DRAFT photos/ --out-dir marked/ --skip-existing
  qel watermark --text "{stem} {width}x{height} © {exif:Artist|Example} {date:%Y}" photos/ --out-dir named/
  qel watermark --text DRAFT photos/ --out-dir half/ --json --shard 1/2
  qel watermark --text DRAFT photos/ --out-dir proofs/ --dry-run
  find photos -name '*.jpg' -print0 | qel watermark --text DRAFT --files-from - -0 --out-dir marked/
)";

// Holds values as they were typed, so that a message can quote them. An empty string means the
// option was not given, and Validate then leaves the matching field of WatermarkOptions as it was.
struct RawOptions {
  std::string fontIndex, size, colour, opacity, imageOpacity, angle, dpi, quality, compression, jobs, threads, rawSize,
      page;
};

// Returns false in every case, so a check can print, set the exit code and leave its caller in one
// return statement.
bool Fail(const std::string& message, int& exitCode) {
  std::fprintf(stderr, "qel watermark: %s\n", message.c_str());
  exitCode = 2;
  return false;
}

// "0.35" or "35%".
std::optional<double> ParseOpacity(std::string text) {
  bool percent = false;
  if (!text.empty() && text.back() == '%') {
    percent = true;
    text.pop_back();
  }
  auto value = ParseReal(text);
  if (!value) return std::nullopt;
  if (percent) *value /= 100.0;
  // The range is tested after the division: "35%" becomes 0.35 and "100%" becomes 1, which pass,
  // while a bare "35" is refused because it stays 35.
  if (*value < 0.0 || *value > 1.0) return std::nullopt;
  return value;
}

// Writes value only on success. The message is put together from the unit and the bounds:
// --quality 200 gives "--quality: '200' is not a quality from 1 to 100". Both bounds are accepted
// values.
bool CheckWhole(const std::string& option, const std::string& text, long low, long high, const char* unit,
                long& value, int& exitCode) {
  const auto parsed = ParseWhole(text);
  if (!parsed || *parsed < low || *parsed > high)
    return Fail(option + ": '" + text + "' is not " + unit + " from " + std::to_string(low) + " to " +
                    std::to_string(high),
                exitCode);
  value = *parsed;
  return true;
}

// Fills options step by step, so after a false return they are partly converted and must not be
// used. The order matters: numbers and the format name come first because later checks read them,
// and the thread count comes last because it depends on the number of jobs.
bool Validate(const RawOptions& raw, WatermarkOptions& options, int& exitCode) {
  long value = 0;
  if (!raw.fontIndex.empty()) {
    if (!CheckWhole("--font-index", raw.fontIndex, 0, 65535, "a face index", value, exitCode)) return false;
    options.fontIndex = static_cast<int>(value);
  }
  // A size ending in % is not a number of points, so options.size is left alone here;
  // CheckPlacementOptions below receives the raw text and deals with that form.
  if (!raw.size.empty() && raw.size.back() != '%') {
    if (!CheckWhole("--size", raw.size, 1, 10000, "a whole number of points", value, exitCode)) return false;
    options.size = static_cast<int>(value);
  }
  if (!raw.colour.empty()) {
    const auto colour = ParseColour(raw.colour);
    if (!colour)
      return Fail("--color: '" + raw.colour + "' is not a colour (#RRGGBB, RRGGBB, #RGB or a CSS name such as white)",
                  exitCode);
    options.colour = *colour;
  }
  if (!raw.opacity.empty()) {
    const auto opacity = ParseOpacity(raw.opacity);
    if (!opacity) return Fail("--opacity: '" + raw.opacity + "' is not 0 to 1 or 0% to 100%", exitCode);
    options.opacity = *opacity;
  }
  // Kept apart from --opacity so that the image can differ from the text; without the option,
  // options.imageOpacity is not touched.
  if (!raw.imageOpacity.empty()) {
    const auto opacity = ParseOpacity(raw.imageOpacity);
    if (!opacity) return Fail("--image-opacity: '" + raw.imageOpacity + "' is not 0 to 1 or 0% to 100%", exitCode);
    options.imageOpacity = *opacity;
  }
  if (!raw.angle.empty()) {
    if (!CheckWhole("--angle", raw.angle, -360, 360, "whole degrees", value, exitCode)) return false;
    options.angle = static_cast<int>(value);
  }
  if (!raw.dpi.empty()) {
    if (!CheckWhole("--dpi", raw.dpi, 1, 100000, "dots per inch", value, exitCode)) return false;
    options.dpi = static_cast<int>(value);
  }
  if (!raw.quality.empty()) {
    if (!CheckWhole("--quality", raw.quality, 1, 100, "a quality", value, exitCode)) return false;
    options.quality = static_cast<int>(value);
  }
  if (!raw.compression.empty()) {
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
    // For "640x480" the separator is at index 3, so the width is read from "640" and the height
    // from "480". Without an x both stay empty and the test below refuses the value.
    const auto width = x == std::string::npos ? std::nullopt : ParseWhole(raw.rawSize.substr(0, x));
    const auto height = x == std::string::npos ? std::nullopt : ParseWhole(raw.rawSize.substr(x + 1));
    // The shift binds tighter than the comparison, so each side is compared with 1048576, which is
    // itself allowed. The bounds also make the casts to 32 bits below lossless.
    if (!width || !height || *width < 1 || *height < 1 || *width > 1 << 20 || *height > 1 << 20)
      return Fail("--raw-size: '" + raw.rawSize + "' is not WIDTHxHEIGHT in pixels (1 to 1048576 each)", exitCode);
    options.rawSize = std::make_pair(static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height));
  }
  if (!raw.page.empty()) {
    if (!CheckWhole("--page", raw.page, 1, 1000000, "a page number", value, exitCode)) return false;
    options.page = static_cast<std::uint32_t>(value);
  }
  // Tests the converted page, so it has to follow the --page conversion above.
  if (options.page && options.pagesToFiles) return Fail("--page and --pages-to-files exclude each other", exitCode);
  if (!options.format.empty()) {
    // The canonical spelling replaces the user's, so code that compares options.format needs to
    // know one name per format. An empty result means the name is unknown.
    const std::string canonical = CanonicalFormatName(options.format);
    if (canonical.empty())
      return Fail("--format: '" + options.format + "' is not one of png, jpeg, tiff, webp, bmp, gif, rgb", exitCode);
    options.format = canonical;
  }

  // What is drawn. The two characters \n start a new line, as a shell cannot easily pass one.
  for (std::size_t at = options.text.find("\\n"); at != std::string::npos; at = options.text.find("\\n", at + 1))
    options.text.replace(at, 2, "\n");
  // Runs after the \n pairs have become line breaks, so the template already holds the final
  // lines. The current time is passed in once, here, and not again for each file.
  if (std::string error; !options.textTemplate.Parse(options.text, std::time(nullptr), error))
    return Fail("--text: " + error, exitCode);
  // Text without fields is the same for every file, so it is expanded once here with no values.
  // Text with fields keeps its template form, as its values depend on the page.
  if (!options.textTemplate.HasFields()) options.text = options.textTemplate.Expand({});
  // Has to follow the expansion above, so that it judges the text that would be drawn. An image or
  // a script is enough without any text.
  if (options.text.empty() && options.image.empty() && options.script.empty())
    return Fail("nothing to draw: give --text, --image or --script", exitCode);
  // A lone @ is the vertical-layout prefix with no face name behind it, so it counts as empty too.
  if (options.font.empty() || options.font == "@") return Fail("--font: the face name is empty", exitCode);
  // Looks at the raw string and not at the number, so even --angle 0 conflicts with --vertical.
  if (options.vertical && !raw.angle.empty()) return Fail("--vertical and --angle cannot be combined", exitCode);
  std::string reason;
  if (!CheckPlacementOptions(raw.size, options.placement, reason)) return Fail(reason, exitCode);
  if (!options.image.empty() && !CheckInputFile(options.image, reason))
    return Fail("--image: " + options.image + ": " + reason, exitCode);
  if (!options.script.empty() && !CheckInputFile(options.script, reason))
    return Fail("--script: " + options.script + ": " + reason, exitCode);
  // The watermark image is decoded here just for its status, and the pixels are dropped on leaving
  // the block. A damaged or unsupported image thus stops the command once, before any input is
  // processed, instead of failing in file after file.
  if (!options.image.empty()) {
    codecs::DecodedImage probe;
    const codecs::DecodeStatus status = codecs::DecodeFile(options.image, codecs::DecodeOptions{}, probe);
    if (status != codecs::DecodeStatus::Ok)
      return Fail("--image: " + options.image + ": " + codecs::DescribeStatus(status), exitCode);
  }
  // Opening the script shows that this process may read it; its Lua code is not looked at here, so
  // a syntax error does not show up at this point.
  if (!options.script.empty()) {
    std::FILE* file = std::fopen(options.script.c_str(), "r");
    if (file == nullptr) return Fail("--script: cannot read " + options.script, exitCode);
    std::fclose(file);
  }

  // Comes before the input and output checks, so that those see the options as this call leaves
  // them.
  if (std::string error; !FinishAutomationOptions(options, error)) return Fail(error, exitCode);

  // Where it goes.
  if (options.inputs.empty()) return Fail("no INPUT given (an image file or a folder)", exitCode);
  // Each term counts as 0 or 1, so the sum is the number of destinations given. Exactly one is
  // required: 0 and anything above 1 have messages of their own.
  const int outputs = !options.output.empty() + !options.outDir.empty() + options.inPlace;
  if (outputs == 0) return Fail("no output: give -o FILE, --out-dir DIR or --in-place", exitCode);
  if (outputs > 1) return Fail("-o, --out-dir and --in-place exclude each other", exitCode);
  if (options.inPlace && !options.format.empty())
    return Fail("--format cannot be used with --in-place (each file keeps its format)", exitCode);
  // Counts the inputs that are exactly "-"; a file of that name can still be given as ./- because
  // the comparison is with the whole string.
  const auto fromStandardInput = std::count(options.inputs.begin(), options.inputs.end(), std::string("-"));
  if (fromStandardInput > 1) return Fail("- (standard input) may be given once", exitCode);
  // A page from standard input has no file name to reuse in a folder and no file to replace, so of
  // the three destinations only -o fits.
  if (fromStandardInput == 1 && options.output.empty())
    return Fail("- (standard input) needs -o FILE or -o - (standard output)", exitCode);
  if (!options.output.empty()) {
    if (options.inputs.size() != 1)
      return Fail(options.output == "-" ? "-o - (standard output) takes one INPUT" : "-o takes one INPUT; use --out-dir for several",
                  exitCode);
    // The name has to reveal the format only when --format is absent. Standard output has no name
    // to look at, so it is exempt and the format is settled elsewhere.
    if (options.format.empty() && options.output != "-" && FormatOfPath(options.output).empty())
      return Fail("-o: cannot tell the format of '" + options.output + "' (name a .png, .jpg, .tif, .webp, .bmp, "
                  ".gif or .rgb file, or give --format)", exitCode);
  }
  // Numbered files need a name to be derived from, which standard output does not have.
  if (options.pagesToFiles && options.output == "-")
    return Fail("--pages-to-files writes files of their own and cannot go to -o - (standard output)", exitCode);
  if (fromStandardInput == 1 && options.rawSize)
    return Fail("--raw-size: a headerless .rgb page cannot come from standard input (its format is told from its bytes)",
                exitCode);
  // A headerless file cannot tell its own width and height. The need is judged from the name of
  // each input as given, without opening it.
  for (const std::string& input : options.inputs) {
    if (FormatOfPath(input) == "rgb" && !options.rawSize)
      return Fail("--raw-size WxH is needed to read " + input, exitCode);
  }
  if (options.quiet && options.verbose) return Fail("--quiet and --verbose exclude each other", exitCode);
  // An explicit --threads is at least 1, so 0 means that it was not given. A given value is used
  // as it is, whatever the environment or the number of workers says.
  if (options.threads == 0) {
    // Honour the thread caps of the usual environment variables, then share the cores.
    unsigned cap = 0;
    // A missing, unreadable or non-positive value leaves cap at 0, which stands for no cap.
    if (const char* omp = std::getenv("OMP_NUM_THREADS")) {
      if (const auto parsed = ParseWhole(omp); parsed && *parsed > 0) cap = static_cast<unsigned>(*parsed);
    }
    // hardware_concurrency may return 0 when the count is unknown; it is then taken as one core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Whole division shares the cores among the workers: 8 cores with -j 3 give 2 threads each,
    // and with -j 16 the quotient 0 is raised to 1.
    const unsigned share = std::max(1u, cores / static_cast<unsigned>(options.jobs));
    // The cap applies to each worker and is not divided among them: with a share of 2 a cap of 4
    // changes nothing, while with a share of 8 it brings the count down to 4.
    options.threads = cap ? std::min(cap, share) : share;
  }
  return true;
}

}  // namespace

// Accepts a format name or an extension in any case, with or without a leading dot, and returns an
// empty string for an unknown one. The headerless format is settled first, under both of its
// names; the rest is left to the codecs' own table of extensions.
std::string CanonicalFormatName(const std::string& name) {
  std::string lower = name;
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // of non-ASCII text can have where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!lower.empty() && lower.front() == '.') lower.erase(lower.begin());
  if (lower == "rgb" || lower == "raw") return "rgb";
  // The lookup works on file names, so the bare extension is dressed up as one: "png" is looked up
  // as "x.png".
  const codecs::FileFormat format = codecs::FormatFromExtension("x." + lower);
  return format == codecs::FileFormat::Unknown ? std::string() : codecs::FormatName(format);
}

// Expects a canonical name, as CanonicalFormatName returns it. Names that already serve as an
// extension, and the empty string, come back unchanged.
std::string ExtensionForFormat(const std::string& format) {
  if (format == "jpeg") return "jpg";
  if (format == "tiff") return "tif";
  return format;
}

// Goes by the name alone and returns an empty string when it has no extension or an unknown one.
std::string FormatOfPath(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: in "scans.v2/page" the dot is at 5 and the
  // slash at 8, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  const std::string extension = path.substr(dot + 1);
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only this extension is treated as headerless pixels here; "raw", which CanonicalFormatName
  // also accepts, is passed on to the codecs' lookup.
  if (lower == "rgb") return "rgb";
  const codecs::FileFormat format = codecs::FormatFromExtension(path);
  return format == codecs::FileFormat::Unknown ? std::string() : codecs::FormatName(format);
}

namespace {

// Replaces just the usage line, which CLI11 would otherwise generate itself; the option groups and
// the footer are still laid out by CLI11.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return kUsage; }
};

}  // namespace

// Registers the options, lets CLI11 parse and then runs Validate. exitCode is set whenever Exit is
// returned and stays untouched on Run.
ParseOutcome ParseWatermarkOptions(const std::vector<std::string>& arguments, WatermarkOptions& options,
                                   int& exitCode) {
  CLI::App app{kDescription, "qel watermark"};
  // Installed before the column width is set, because the width belongs to the formatter object
  // and would be lost with the one being replaced.
  app.formatter(std::make_shared<UsageFormatter>());
  app.get_formatter()->column_width(30);
  app.footer(kFooter);
  // CLI11 keeps references to these strings and writes to them during parse, so raw has to live
  // until parsing is done.
  RawOptions raw;

  const char* drawing = "Watermark";
  app.add_option("--text", options.text, "the text to draw (UTF-8); \\n starts a new line; fields in braces are filled in for each file: "
                 "{name} {stem} {ext} {dir} {width} {height} {page} {pages} {n} {date} {date:%Y-%m-%d} {year} "
                 "{mtime:FORMAT} {exif:TAG} {env:NAME}, {exif:Artist|fallback} when missing, {{ for a brace")
      ->type_name("TEXT")->group(drawing);
  app.add_option("--font", options.font, "font face name (default DejaVu Sans; qel fonts lists them; a face that is not installed is drawn with another, which a line names), or a font file (a value with a / or ending in .ttf, .otf, .ttc, .otc); a leading @ lays the text out vertically, which with --vertical gives a column of upright characters")
      ->type_name("FACE|FILE")->group(drawing);
  app.add_option("--font-index", raw.fontIndex, "the face of a font collection file (.ttc) given to --font, from 0 (default 0)")
      ->type_name("N")->group(drawing);
  // Taken as text because it has two forms, points and a percentage, which Validate tells apart by
  // the last character.
  app.add_option("--size", raw.size, "text size in points, 1 to 10000 (default 48), scaled by the page resolution; or N% of the page's shorter side (the em), e.g. --size 4%")
      ->type_name("POINTS|N%")->group(drawing);
  app.add_flag("--bold", options.bold, "bold text")->group(drawing);
  app.add_flag("--italic", options.italic, "italic text")->group(drawing);
  app.add_option("--color,--colour", raw.colour, "text colour: #RRGGBB, RRGGBB, #RGB or a CSS name (default #808080)")
      ->type_name("COLOUR")->group(drawing);
  app.add_option("--opacity", raw.opacity, "opacity of text and image: 0 to 1 or 0% to 100% (default 0.5)")
      ->type_name("OPACITY")->group(drawing);
  app.add_option("--angle", raw.angle,
                 "turn the text by whole degrees, -360 to 360; positive is counter-clockwise (the baseline rises to the right)")
      ->type_name("DEGREES")->group(drawing);
  app.add_flag("--vertical", options.vertical, "turn the text by 90 degrees (clockwise, reading downward)")->group(drawing);
  app.add_option("--image", options.image, "a watermark image file, drawn unscaled and centred")->type_name("FILE")->group(drawing);
  app.add_option("--image-opacity", raw.imageOpacity,
                 "opacity of the image when it is to differ from --opacity; the image is then drawn over the text")
      ->type_name("OPACITY")->group(drawing);
  app.add_option("--dpi", raw.dpi, "page resolution that the text size is scaled by, 1 to 100000 (default: the file's, else 96)")
      ->type_name("DPI")->group(drawing);
  app.add_option("--script", options.script,
                 "a Lua file defining watermark(page, params, info) that returns the page to write")
      ->type_name("FILE")->group(drawing);

  // Registers options that fill options.placement; Validate checks them later through
  // CheckPlacementOptions, together with the raw --size.
  AddPlacementOptions(app, options.placement, "Placement");

  const char* files = "Inputs and outputs";
  // A name without dashes makes this a positional argument, and the vector behind it collects as
  // many as are given. An empty list is not refused by CLI11 here but by Validate, with its own
  // message.
  app.add_option("INPUT", options.inputs, "image files or folders; - once for standard input")->type_name("INPUT")->group(files);
  app.add_flag("-r,--recursive", options.recursive, "take the images of sub-folders too")->group(files);
  app.add_option("-o,--output", options.output, "the output file, for one INPUT; - for standard output (the format from --format, else the input's)")->type_name("FILE")->group(files);
  app.add_option("--out-dir", options.outDir, "the output folder for many inputs: same names, created as needed")->type_name("DIR")->group(files);
  app.add_option("--format", options.format, "output format: png, jpeg, tiff, webp, bmp, gif or rgb (default: the input's)")
      ->type_name("FORMAT")->group(files);
  app.add_option("--quality", raw.quality, "JPEG and WebP quality, 1 to 100 (default 90)")->type_name("1-100")->group(files);
  app.add_option("--compression", raw.compression, "PNG compression level, 0 to 9 (default 6)")->type_name("0-9")->group(files);
  app.add_flag("-f,--force", options.force, "replace existing outputs")->group(files);
  app.add_flag("--in-place", options.inPlace, "replace each input with its watermarked image")->group(files);
  app.add_flag("--sync", options.sync, "force each output to the disk before it replaces anything (survives a power loss; slower)")
      ->group(files);
  app.add_option("--page", raw.page, "only page N of a document (or frame N of an animation), from 1")
      ->type_name("N")->group(files);
  app.add_flag("--pages-to-files", options.pagesToFiles,
               "write each page (or frame) to a file of its own: NAME-1.EXT, NAME-2.EXT, ...")
      ->group(files);
  app.add_option("--raw-size", raw.rawSize, "WIDTHxHEIGHT of .rgb inputs (headerless 8-bit RGB)")->type_name("WxH")->group(files);

  const char* running = "Running";
  app.add_option("-j,--jobs", raw.jobs, "worker processes for a batch, 1 to 256 (default 1)")->type_name("N")->group(running);
  app.add_flag("--low-memory", options.lowMemory,
               "draw large pages in small bands (those whose rows cannot be held go through a temporary spool file): about 1.2 pages of memory instead of 2, a little slower; PNG, JPEG, TIFF and raw pages are read and written in bands anyway")
      ->group(running);
  app.add_option("--threads", raw.threads, "encoder threads per worker (default: the cores shared among the workers, capped by OMP_NUM_THREADS)")
      ->type_name("N")->group(running);
  app.add_flag("-q,--quiet", options.quiet, "print only errors")->group(running);
  app.add_flag("-v,--verbose", options.verbose, "print each file written, with the time taken to read, draw and write it")->group(running);

  // The counterpart of FinishAutomationOptions, which Validate calls once everything is parsed.
  AddAutomationOptions(app, options.automation);

  // CLI11's parse for a vector takes arguments from the back, so they have to be passed in reverse
  // order.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help was asked for, so it goes to standard output with exit code 0. Its handler must stand
    // before the one for ParseError, from which CallForHelp derives and which would otherwise
    // report it as a mistake.
    std::printf("%s", app.help().c_str());
    exitCode = 0;
    return ParseOutcome::Exit;
  } catch (const CLI::ParseError& failure) {
    // Called for its message and for exit code 2, which replaces the codes CLI11 has for its own
    // errors; the returned false is not needed.
    Fail(failure.what(), exitCode);
    return ParseOutcome::Exit;
  }
  if (!Validate(raw, options, exitCode)) return ParseOutcome::Exit;
  return ParseOutcome::Run;
}

}  // namespace qel::engine
