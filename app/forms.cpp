#include "app/forms.h"

#include "app/end_requests.h"
#include "os/thread_urgency.h"

namespace portpulse::forms {

Timer::Timer(Form& owner, bool enabled, int interval_ms)
    : enabled_(false), interval_ms_(interval_ms) {
  owner.timers_.push_back(this);
  SetEnabled(enabled);
}

void Timer::SetEnabled(bool enabled) {
  if (enabled && !enabled_) due_ = MonotonicNow() + NsFromMs(interval_ms_);
  enabled_ = enabled;
}

void Timer::Fire() {
  MonotonicNs fired = due_;
  if (Tick) Tick();
  // Still enabled and not re-armed by its handler: the next tick is one interval later.
  if (enabled_ && due_ == fired) due_ = MonotonicNow() + NsFromMs(interval_ms_);
}

namespace {

// Urgent for the wait and the tick it ends in: the tick's handler may restore the priority sooner,
// once the urgent part of its work is done.
class UrgentWait {
 public:
  UrgentWait() { RaiseUrgency(); }
  ~UrgentWait() { RestoreUrgency(); }
  UrgentWait(const UrgentWait&) = delete;
  UrgentWait& operator=(const UrgentWait&) = delete;
};

// A sleeping process is woken late by up to some hundred microseconds (more on an idle virtual
// machine, whose cores sleep deeply), so the last stretch before a tick is waited out on the clock
// itself: the tick then comes as soon after its time as the clock can tell, for a millisecond of
// processor time.
constexpr MonotonicNs kSpinNs = NsFromMs(1);

// Until `due`, never returning before it: asleep until the last stretch, then on the clock. Returns
// 0 then, or the status of a request to end the program that cut the sleep short.
int AwaitTick(MonotonicNs due) {
  if (int status = AwaitTimeOrEndRequest(due - kSpinNs); status != 0) return status;
  while (MonotonicNow() < due) {
  }
  return 0;
}

}  // namespace

int Run(Form& form) {
  form.Form_Load();
  while (!form.ended()) {
    Timer* next = nullptr;
    for (Timer* timer : form.timers()) {
      if (timer->Enabled() && (next == nullptr || timer->due() < next->due())) next = timer;
    }
    // A hidden form with no armed timer can never see another event; idling would hang the run.
    if (next == nullptr) break;
    UrgentWait urgent;
    if (int status = AwaitTick(next->due()); status != 0) {
      form.Form_Unload();
      return status;
    }
    next->Fire();
  }
  return form.status();
}

}  // namespace portpulse::forms
