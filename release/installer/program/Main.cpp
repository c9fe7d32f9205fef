#include "release/installer/Installer.h"

#include <csignal>

int main(int argc, char** argv) {
  // A closed output pipe is a failed write, not the end of the installer.
  std::signal(SIGPIPE, SIG_IGN);
  return sorvane::installer::processMain(argc, argv);
}
