#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace sorvane::test {

// Success when `action` throws exactly the exception type E (not a type
// derived from it) with exactly `message`. Use as
// EXPECT_TRUE(throwsExactly<std::invalid_argument>([&] { ... }, "..."));
template <typename E, typename F> testing::AssertionResult throwsExactly(F&& action, std::string_view message) {
  try {
    action();
  } catch (const std::exception& e) {
    if (typeid(e) != typeid(E))
      return testing::AssertionFailure() << "threw " << typeid(e).name() << " \"" << e.what() << "\", wanted "
                                         << typeid(E).name() << " \"" << message << "\"";
    if (e.what() != message)
      return testing::AssertionFailure() << "message \"" << e.what() << "\", wanted \"" << message << "\"";
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "nothing thrown, wanted \"" << message << "\"";
}

// The message of whatever `call` throws, or "" when it returns; with
// `lengthError`, also whether it was a std::length_error.
inline std::string failureOf(const std::function<void()>& call, bool* lengthError = nullptr) {
  try {
    call();
  } catch (const std::length_error& e) {
    if (lengthError)
      *lengthError = true;
    return e.what();
  } catch (const std::exception& e) {
    if (lengthError)
      *lengthError = false;
    return e.what();
  }
  return "";
}

// The message of the `Exception` that `action` throws; a failure of the
// test when it throws nothing.
template <typename Exception, typename Action> std::string messageOf(Action&& action) {
  try {
    action();
  } catch (const Exception& error) {
    return error.what();
  }
  ADD_FAILURE() << "expected an exception";
  return {};
}

} // namespace sorvane::test
