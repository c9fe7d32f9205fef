#pragma once

#include <unistd.h>

namespace sorvane::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }

private:
  int fd_;
};

} // namespace sorvane::platform
