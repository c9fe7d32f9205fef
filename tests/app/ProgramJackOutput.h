#pragma once

// The real program's JACK output, recorded by the test's own reader.
#include "tests/app/ProgramProcess.h"
#include "tests/support/JackPortReader.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::test {

// Connects the program's two JACK output ports to the reader's inputs, and
// again if the program restarts its output meanwhile: a restart replaces
// the ports a first look found, and their connections with them.
inline void connectOutput(JackPortReader& reader, LoggedProgram& program) {
  std::vector<std::string> ports;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < end;
       juce::Thread::sleep(50)) {
    ports = reader.outputPorts("JUCEJack");
    if (ports.size() < 2 || !reader.connect(ports[0], 0) || !reader.connect(ports[1], 1))
      continue;
    juce::Thread::sleep(1000);
    if (reader.connected(0) && reader.connected(1))
      return;
  }
  ASSERT_GE(ports.size(), 2u) << program.output();
  FAIL() << "the program's output ports " << ports[0] << " and " << ports[1]
         << " could not be connected to the reader\n"
         << program.output();
}

} // namespace sorvane::test
