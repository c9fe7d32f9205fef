/*
 * Runs processMain and returns its result as the exit status.
 */
#include "release/launcher/ProcessMain.h"

int main() {
  return sorvane::launcher::processMain();
}
