/*
 * Moving a lock empties its source, so one object at a time owns the descriptor and the hold; both
 * ways of opening end in the platform's OpenLock.
 */
#include "os/machine_lock.h"

#include <utility>

namespace portpulse {

MachineLock::MachineLock(MachineLock&& other) noexcept
    : state_(std::exchange(other.state_, -1)),
      held_(std::exchange(other.held_, false)),
      carried_(std::exchange(other.carried_, 0)),
      where_(std::move(other.where_)) {}

MachineLock& MachineLock::operator=(MachineLock&& other) noexcept {
  if (this != &other) {
    // Release comes first because it unlocks through `state_`, which Close sets to -1.
    Release();
    Close();
    state_ = std::exchange(other.state_, -1);
    held_ = std::exchange(other.held_, false);
    carried_ = std::exchange(other.carried_, 0);
    where_ = std::move(other.where_);
  }
  return *this;
}

MachineLock::~MachineLock() {
  Release();
  Close();
}

bool MachineLock::is_open() const { return state_ != -1; }

OsError MachineLock::Open(const std::string& name, MachineLock& lock) {
  // OpenLock first assigns an empty lock over `lock`, so one it already held is let go.
  return OpenLock(name, /*create=*/true, lock);
}

OsError MachineLock::OpenExisting(const std::string& name, MachineLock& lock) {
  return OpenLock(name, /*create=*/false, lock);
}

}  // namespace portpulse
