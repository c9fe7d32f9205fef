#pragma once

// The real program's JACK output, recorded by the test's own reader.
#include "tests/app/ProgramProcess.h"
#include "tests/support/JackPortReader.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane::test {

// Connects the program's two JACK output ports, once they exist, to the
// reader's inputs. A program that reopens its output while starting replaces
// the ports it had, so a failed connection is tried again with the new ones.
inline void connectOutput(JackPortReader& reader, LoggedProgram& program) {
  std::vector<std::string> ports;
  bool connected = false;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       !connected && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(50)) {
    ports = reader.outputPorts("JUCEJack");
    connected = ports.size() >= 2 && reader.connect(ports[0], 0) && reader.connect(ports[1], 1);
  }
  ASSERT_GE(ports.size(), 2u) << program.output();
  ASSERT_TRUE(connected) << program.output();
}

} // namespace sorvane::test
