// Keywords to command-line arguments.
#include "bindings/python/python_arguments.h"

namespace qel::python {
namespace py = pybind11;
namespace {

// Appends the option once for each plain value. Lists and tuples recurse with the same option, so
// mark=["text=A", "text=B"] becomes --mark text=A --mark text=B, and an empty list adds nothing.
bool AddValue(const std::string& option, const py::handle& value, std::vector<std::string>& arguments,
              std::string& error) {
  // Must come before the number test: Python's bool is a subclass of int, so True would otherwise
  // be passed on as the option's value.
  if (py::isinstance<py::bool_>(value)) {
    // A flag: True gives it, False leaves it out (the command's default).
    if (value.cast<bool>()) arguments.push_back(option);
    return true;
  }
  if (py::isinstance<py::str>(value) || py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value)) {
    arguments.push_back(option);
    arguments.push_back(py::str(value).cast<std::string>());
    return true;
  }
  if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
    for (const py::handle& each : value)
      if (!AddValue(option, each, arguments, error)) return false;
    return true;
  }
  error = option + ": give text, a number, True/False or a list of them, not " +
          py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
  return false;
}

}  // namespace

// On false, arguments may already hold the earlier keywords, so the caller must drop them. None is
// refused like other unsupported types, not taken as an option left out.
bool ArgumentsFromKeywords(const py::kwargs& keywords, std::vector<std::string>& arguments, std::string& error) {
  for (const auto& [key, value] : keywords) {
    std::string name = py::str(key).cast<std::string>();
    for (char& c : name)
      if (c == '_') c = '-';
    if (!AddValue("--" + name, value, arguments, error)) return false;
  }
  return true;
}

}  // namespace qel::python
