// import qel: qel.watermark(input, output, **options) runs `qel watermark` on one file, and
// qel.watermark_array(array, **options) draws on a NumPy uint8 HxWx3 (RGB) or HxWx4 (RGBA) array
// (or a PIL image) and returns a new one. Options are the command's, read by its own parser; the
// GIL is released while a page is drawn, and one call at a time uses the engine.
#include <dlfcn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/python/python_arguments.h"
#include "engine/cli/global_options.h"
#include "engine/cli/watermark_command.h"
#include "engine/embed/drawing_options.h"
#include "engine/embed/embedded_logging.h"
#include "engine/embed/page_drawer.h"
#include "engine/embed/standard_error_text.h"
#include "engine/images/bitmap_locks.h"
#include "engine/images/bitmap_memory.h"
#include "engine/script/plugin_loader.h"

#ifndef QEL_VERSION
#define QEL_VERSION "0"
#endif
#ifndef QEL_INSTALLED_PLUGIN_FOLDER
#define QEL_INSTALLED_PLUGIN_FOLDER ""
#endif

namespace py = pybind11;

namespace qel::python {
namespace {

// Held around each use of the engine by both entry points. It also covers the lazily made array
// engine and the switching of standard output, which belongs to the whole process.
std::mutex engineMutex;

// The plug-in's folder: beside this module when it is there (the build), else where the install
// puts it relative to the module.
std::string PluginFolder() {
  Dl_info info{};
  // The address of a function in this module makes dladdr report the module's own file, wherever
  // Python loaded it from.
  if (dladdr(reinterpret_cast<void*>(&PluginFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string folder = info.dli_fname;
  // The final slash is kept, so the relative parts below can be joined on directly.
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  for (const char* relative : {"", "../bin/"})
    if (access((folder + relative + "qel_Watermark.so").c_str(), R_OK) == 0) return folder + relative;
  return folder + QEL_INSTALLED_PLUGIN_FOLDER;
}

// The command's messages, one a line, without its prefix.
std::string MessageOf(const std::string& said, const char* fallback) {
  // Rebuilds the captured text line by line, dropping the prefix and empty lines: "qel watermark:
  // a\n\nqel watermark: b\n" becomes "a\nb". The fallback is for a command that failed without
  // saying anything, so the exception still has a message.
  std::string message, line;
  const std::string prefix = "qel watermark: ";
  for (std::size_t start = 0; start < said.size();) {
    std::size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    line = said.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    if (!line.empty()) message += (message.empty() ? "" : "\n") + line;
    start = end + 1;
  }
  return message.empty() ? fallback : message;
}

// Runs the command in this process and turns its result into exceptions: exit status 2 becomes
// ValueError, other failures RuntimeError. Python objects are read before the GIL is released, and
// the exceptions are thrown after it is held again.
void Watermark(const std::string& input, const std::string& output, const py::kwargs& keywords) {
  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromKeywords(keywords, arguments, error)) throw py::value_error(error);
  arguments.insert(arguments.end(), {input, "-o", output});
  // The command leaves an existing output alone and counts it as skipped (exit status 0); a call
  // asked to write the file says that it did not.
  const bool forced = std::find(arguments.begin(), arguments.end(), "--force") != arguments.end() ||
                      std::find(arguments.begin(), arguments.end(), "-f") != arguments.end();
  struct stat existing {};
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // missing. An output of - is exempt, as it is not taken for a file name here.
  if (!forced && output != "-" && lstat(output.c_str(), &existing) == 0)
    throw std::runtime_error(output + " exists (give force=True to replace it)");
  engine::GlobalOptions global;
  global.pluginsFolder = PluginFolder();
  int exitCode = 0;
  std::string said;
  {
    // The GIL must be released before the mutex is taken. In the other order, a finishing call
    // would wait for the GIL while still holding the mutex, and a second call would wait for the
    // mutex while holding the GIL.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(engineMutex);
    engine::StandardErrorText capture;
    exitCode = engine::WatermarkCommand(global, arguments);
    said = capture.Finish();
  }
  if (exitCode == 2) throw py::value_error(MessageOf(said, "the options were refused"));
  // The message is searched as well because the output can appear between the lstat above and the
  // command's own look; the command then skips it with status 0.
  if (exitCode != 0 || (!forced && said.find(" exists (use --force") != std::string::npos))
    throw std::runtime_error(MessageOf(said, "the file was not written"));
}

// The engine that arrays are drawn through, with the plug-in registered (its announcement kept off
// standard output). Called with engineMutex held.
engine::ScriptEngine& ArrayEngine() {
  static std::unique_ptr<engine::ScriptEngine> made;
  // Only a state with the plug-in registered is kept, so a call that fails below leaves nothing
  // behind and the next one tries again.
  if (made) return *made;
  auto state = std::make_unique<engine::ScriptEngine>();
  if (!state->valid()) throw std::runtime_error("cannot create a Lua state (out of memory)");
  // Text already buffered must go out before descriptor 1 is switched, or it would end up in
  // /dev/null.
  std::cout.flush();
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0) dup2(null, 1);
  const std::string folder = PluginFolder();
  const int registered = state->LoadPlugins(engine::PluginSearchPath(folder));
  // The second flush has to come before descriptor 1 is restored; otherwise the plug-in's buffered
  // announcement would appear on the real standard output after all.
  std::cout.flush();
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, 1), close(saved);
  if (null >= 0) close(null);
  if (registered == 0) throw std::runtime_error("the Watermark plug-in was not found (looked in " + folder + ")");
  made = std::move(state);
  return *made;
}

// Copies HxWxC RGB(A) rows into a Bgr24 page and its alpha plane.
bool FillPage(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t channels,
              engine::Page& page) {
  page.colour.reset(engine::NewBitmap(static_cast<unsigned>(width), static_cast<unsigned>(height), Bgr24, 96));
  if (!page.colour) return false;
  engine::WriteLock lock(*page.colour);
  if (lock.rows() == nullptr) return false;
  if (channels == 4) page.alpha.resize(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = lock.rows() + y * page.colour->stride;
    const std::uint8_t* from = pixels + y * width * channels;
    for (std::size_t x = 0; x < width; ++x, from += channels) {
      // The page stores blue first, so red and blue change places: an RGB pixel 10, 20, 30 is
      // written as 30, 20, 10. CopyDrawn swaps them back.
      row[3 * x] = from[2];
      row[3 * x + 1] = from[1];
      row[3 * x + 2] = from[0];
      if (channels == 4) page.alpha[y * width + x] = from[3];
    }
  }
  // Gives the page a format name, since an array has no file format of its own.
  page.format = "png";
  return true;
}

// Writes drawn.width * channels bytes a row, so drawn must have the size the output array was made
// for, and with four channels alpha needs one byte a pixel.
void CopyDrawn(const BitmapBuffer& drawn, const std::vector<std::uint8_t>& alpha, std::size_t channels,
               std::uint8_t* pixels) {
  engine::ReadLock lock(drawn);
  if (lock.rows() == nullptr) throw std::runtime_error("the drawn page cannot be read");
  for (std::size_t y = 0; y < drawn.height; ++y) {
    const std::uint8_t* row = lock.rows() + y * drawn.stride;
    std::uint8_t* to = pixels + y * drawn.width * channels;
    for (std::size_t x = 0; x < drawn.width; ++x, to += channels) {
      to[0] = row[3 * x + 2];
      to[1] = row[3 * x + 1];
      to[2] = row[3 * x];
      if (channels == 4) to[3] = alpha[y * drawn.width + x];
    }
  }
}

// Recognises a PIL image by its attributes, so PIL need not be imported to handle plain arrays.
bool IsPilImage(const py::object& image) {
  return !py::isinstance<py::array>(image) && py::hasattr(image, "mode") && py::hasattr(image, "convert");
}

// Checks and converts everything that touches Python first, draws with the GIL released, and
// returns the kind of object it was given. The input is only read; the drawing goes through a
// separate page into a new array.
py::object WatermarkArray(py::object image, const py::kwargs& keywords) {
  const bool pil = IsPilImage(image);
  if (pil) {
    const std::string mode = image.attr("mode").cast<std::string>();
    // Modes with alpha become RGBA and the others RGB, so a grey L image comes back as RGB and an
    // LA image as RGBA.
    const bool alpha = mode == "RGBA" || mode == "LA" || mode == "PA" || mode == "La";
    image = py::module_::import("numpy").attr("asarray")(image.attr("convert")(alpha ? "RGBA" : "RGB"));
  }
  if (!py::isinstance<py::array>(image)) throw py::type_error("give a NumPy array (or a PIL image)");
  py::array given = py::reinterpret_borrow<py::array>(image);
  if (!given.dtype().is(py::dtype::of<std::uint8_t>()))
    throw py::type_error("the array must be of uint8, not " + py::str(given.dtype()).cast<std::string>());
  if (given.ndim() != 3 || (given.shape(2) != 3 && given.shape(2) != 4))
    throw py::value_error("the array must be H x W x 3 (RGB) or H x W x 4 (RGBA)");
  if (given.shape(0) < 1 || given.shape(1) < 1 || given.shape(0) > 1 << 20 || given.shape(1) > 1 << 20)
    throw py::value_error("the array's height and width must be 1 to 1048576");
  // Gives FillPage the contiguous row order it expects, copying when the array is, say, a
  // transposed or strided view. rows also keeps that memory alive while the GIL is released.
  auto rows = py::array_t<std::uint8_t, py::array::c_style>::ensure(given);
  const std::size_t height = given.shape(0), width = given.shape(1), channels = given.shape(2);

  std::vector<std::string> arguments;
  std::string error;
  if (!ArgumentsFromKeywords(keywords, arguments, error)) throw py::value_error(error);
  engine::WatermarkOptions options;
  if (!engine::ReadDrawingOptions(arguments, options, error)) throw py::value_error(error);
  if (!engine::ChooseFonts(options, error)) throw py::value_error(error);

  py::array_t<std::uint8_t> result({height, width, channels});
  // Both pointers are fetched while the GIL is still held; the block below uses only these and no
  // Python object.
  std::uint8_t* out = result.mutable_data();
  const std::uint8_t* in = rows.data();
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(engineMutex);
    engine::Page page;
    if (!FillPage(in, width, height, channels, page)) throw std::runtime_error("not enough memory for the page");
    // Taken before drawing, so the result carries the input's own alpha whatever Draw does with
    // the page.
    std::vector<std::uint8_t> alpha = page.alpha;
    engine::PageDrawer drawer(ArrayEngine(), options);
    // Throwing here without the GIL works because these exceptions hold only a C++ string;
    // unwinding frees the mutex and then takes the GIL back before pybind11 raises the Python
    // error.
    if (!drawer.Prepare(error)) throw py::value_error(error);
    engine::OwnedBitmap drawn = drawer.Draw(page, "array", error);
    if (!drawn) throw std::runtime_error(error);
    CopyDrawn(*drawn, alpha, channels, out);
  }
  if (pil) return py::module_::import("PIL.Image").attr("fromarray")(result);
  return result;
}

}  // namespace
}  // namespace qel::python

PYBIND11_MODULE(qel, module) {
  // Runs once at import, before either function can make or use an engine.
  qel::engine::ConfigureEmbeddedLogging();
  module.doc() = "qel watermarks: the qel watermark command on files and on NumPy arrays";
  module.attr("__version__") = QEL_VERSION;
  module.def("watermark", &qel::python::Watermark, py::arg("input"), py::arg("output"),
             "Watermarks the image file input into output with the options of `qel watermark` as keywords "
             "(size=36, bold=True, tile_gap='5%,8%', mark=['text=A', 'text=B']). Raises ValueError for a refused "
             "option and RuntimeError when the file cannot be read or written.");
  module.def("watermark_array", &qel::python::WatermarkArray, py::arg("array"),
             "Returns a watermarked copy of a NumPy uint8 H x W x 3 (RGB) or H x W x 4 (RGBA) array, or of a PIL "
             "image, with the options of `qel watermark` as keywords.");
}
