#pragma once

#include <stdexcept>
#include <string>

namespace sorvane::demucs::engine {

// The three failures the boundary maps to statuses 1, 2 and 3; anything
// else becomes status 4.
class Cancelled : public std::runtime_error {
public:
  Cancelled() : std::runtime_error("Separation cancelled") {}
};

class InvalidRequest : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Incompatible : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace sorvane::demucs::engine
