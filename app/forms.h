#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "os/monotonic_clock.h"

/// A small form runtime: the controls of a form, and an event loop on one thread that raises the
/// form's events. Nothing is ever drawn, so the controls keep only what the form reads and sets.
namespace portpulse::forms {

struct TextBox {
  std::string Text;
};

/// A button nobody clicks: its Click handler is a procedure of the form, called directly.
struct CommandButton {
  std::string Caption;
};

class Form;

/// Raises `Tick` every Interval milliseconds while enabled, counted on the monotonic clock from the
/// moment it was enabled; never earlier. It belongs to the form it is made with, whose event loop
/// raises its ticks.
class Timer {
 public:
  Timer(Form& owner, bool enabled, int interval_ms);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  int Interval() const { return interval_ms_; }

  /// The Timer event.
  std::function<void()> Tick;

  /// For the event loop: when the next tick is due, and raising it.
  MonotonicNs due() const { return due_; }
  void Fire();

 private:
  bool enabled_;
  int interval_ms_;
  MonotonicNs due_ = 0;
};

class Form {
 public:
  explicit Form(std::string caption) : Caption(std::move(caption)) {}
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  virtual ~Form() = default;

  /// Raised once, when the program starts.
  virtual void Form_Load() = 0;

  /// Raised when a request to end the program cuts the event loop's wait short (end_requests.h);
  /// the program ends when it returns.
  virtual void Form_Unload() {}

  /// Ends the program with `status` as its exit status: the handler that calls it returns, and the
  /// event loop then handles no further event.
  void End(int status = 0) {
    ended_ = true;
    status_ = status;
  }
  bool ended() const { return ended_; }
  int status() const { return status_; }

  /// The form's timers, in the order they were made.
  const std::vector<Timer*>& timers() const { return timers_; }

  std::string Caption;

 private:
  friend class Timer;
  std::vector<Timer*> timers_;
  bool ended_ = false;
  int status_ = 0;
};

/// Raises the form's Load event, then its timers' ticks, until the form ends the program or no
/// timer is left that could tick. Returns the exit status: what the form ended with, or what an
/// end request asked for.
int Run(Form& form);

}  // namespace portpulse::forms
