#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sorvane::state {

// The outcome of a codec or binding operation: its value, or the user-facing
// text of why it failed. Never both, never neither.
template <typename T> class StateResult {
public:
  static StateResult success(T value) { return StateResult(std::in_place_index<0>, std::move(value)); }
  static StateResult failure(std::string error) { return StateResult(std::in_place_index<1>, std::move(error)); }

  bool ok() const noexcept { return content_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  const T& value() const& { return std::get<0>(checked()); }
  T& value() & { return std::get<0>(checked()); }
  T&& value() && { return std::get<0>(std::move(checked())); }

  // Empty for a success.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(content_);
  }

private:
  template <std::size_t I, typename V>
  StateResult(std::in_place_index_t<I> index, V&& value) : content_(index, std::forward<V>(value)) {}

  const std::variant<T, std::string>& checked() const {
    if (!ok())
      throw std::logic_error("A failed state result holds no value");
    return content_;
  }
  std::variant<T, std::string>& checked() {
    if (!ok())
      throw std::logic_error("A failed state result holds no value");
    return content_;
  }

  std::variant<T, std::string> content_;
};

namespace state_result_detail {

// Runs `work` and turns every exception but std::bad_alloc into a failure
// whose text is `prefix` and the exception's text ("unknown error" for
// anything that is not a standard exception).
template <typename T, typename Work> StateResult<T> guarded(std::string_view prefix, Work&& work) {
  try {
    return StateResult<T>::success(work());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return StateResult<T>::failure(std::string(prefix) + e.what());
  } catch (...) {
    return StateResult<T>::failure(std::string(prefix) + "unknown error");
  }
}

} // namespace state_result_detail
} // namespace sorvane::state
