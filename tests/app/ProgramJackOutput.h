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
// reader's inputs.
inline void connectOutput(JackPortReader& reader, LoggedProgram& program) {
  std::vector<std::string> ports;
  for (const auto end = juce::Time::getMillisecondCounter() + 60000;
       ports.size() < 2 && juce::Time::getMillisecondCounter() < end; juce::Thread::sleep(50))
    ports = reader.outputPorts("JUCEJack");
  ASSERT_GE(ports.size(), 2u) << program.output();
  ASSERT_TRUE(reader.connect(ports[0], 0));
  ASSERT_TRUE(reader.connect(ports[1], 1));
}

} // namespace sorvane::test
