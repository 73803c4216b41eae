// Once per run and away from the pulse: starting to hear the requests and waiting until every way
// they come is in place, with the report when that cannot be.

#include <string>

#include "app/end_requests.h"
#include "common/overrun.h"
#include "common/run_error.h"
#include "os/end_request_sources.h"
#include "os/os_error.h"

namespace portpulse {

void HearEndRequests() {
  if (OsError error =
          StartHearingEndRequests(TakeEndRequestAsItCame, NsFromMs(kOutsideWaitLimitMs));
      error.failed()) {
    throw RunError(Failure::kSoftware,
                   Describe("cannot prepare the process", error.subject, OsErrorText(error.code)));
  }
}

void AwaitEndRequestListeners() {
  // Without it taskkill and the end of the session could not ask the run to end: it would pulse
  // and count unheard.
  const ListenersMissing missing = WaitForEveryRequestListener();
  if (!missing.missing) return;
  const std::string why =
      missing.timed_out
          ? "user32.dll did not make it within " + std::to_string(kOutsideWaitLimitMs / 1000) + " s"
          : std::string(missing.step) + " failed: " + OsErrorText(missing.error);
  throw RunError(Failure::kSoftware,
                 "cannot make the hidden window that hears taskkill and the end of the session: " +
                     why + "; the tally is unchanged and nothing was sent");
}

}  // namespace portpulse
