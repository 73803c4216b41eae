// Once per run and away from the pulse: waiting until every way the requests come is in place,
// with the report when that cannot be.

#include <string>

#include "app/end_requests.h"
#include "common/overrun.h"
#include "common/run_error.h"
#include "os/end_request_sources.h"
#include "os/os_error.h"

namespace portpulse {

void AwaitEndRequestListeners() {
  // Without it taskkill and the end of the session could not ask the run to end: it would pulse
  // and count unheard.
  const ListenersMissing missing = WaitForEveryRequestListener();
  if (!missing.missing) return;
  const std::string why =
      missing.timed_out
          ? "user32.dll did not make it within " + std::to_string(kOutsideWaitLimitMs / 1000) + " s"
          : WithOsReason(missing.error.subject + " failed", missing.error);
  throw RunError(Failure::kSoftware,
                 "cannot make the hidden window that hears taskkill and the end of the session: " +
                     why + "; " + kTallyUnchangedNothingSent);
}

}  // namespace portpulse
