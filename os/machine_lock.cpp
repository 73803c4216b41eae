#include "os/machine_lock.h"

#include <utility>

namespace portpulse {

MachineLock::MachineLock(MachineLock&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      held_(std::exchange(other.held_, false)),
      where_(std::move(other.where_)) {}

MachineLock& MachineLock::operator=(MachineLock&& other) noexcept {
  if (this != &other) {
    Release();
    Close();
    state_ = std::exchange(other.state_, nullptr);
    held_ = std::exchange(other.held_, false);
    where_ = std::move(other.where_);
  }
  return *this;
}

MachineLock::~MachineLock() {
  Release();
  Close();
}

}  // namespace portpulse
