// qel's entry point: the logging library's lifetime around the program.
#include <log4cplus/initializer.h>

#include "engine/program.h"

int main(int argc, char** argv) {
  log4cplus::Initializer logInitializer;
  return qel::engine::RunProgram(argc, argv);
}
