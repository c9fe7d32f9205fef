/*
 * Passes the program's arguments to processMain and returns its exit code.
 */
#include "release/updater/WorkerCommandLine.h"

int main(int argc, char** argv) {
  return sorvane::update::worker::processMain(argc, argv);
}
