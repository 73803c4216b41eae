// Once per run and away from the pulse: waiting until every way the requests come is in place,
// with the report when that cannot be.

#include <string>

#include "app/call_words.h"
#include "app/end_requests.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "os/end_request_sources.h"
#include "os/os_error.h"

namespace portpulse {
namespace {

// The steps of making the hidden window, by the system's call that each is.
constexpr CallWords kMakingTheWindow[] = {
    {"user32.dll", "loading user32.dll"},
    {"RegisterClassW", "registering its class"},
    {"CreateWindowExW", "creating it"},
    {"CreateThread", "starting its thread"},
};

}  // namespace

void AwaitEndRequestListeners() {
  // Without it taskkill and the end of the session could not ask the run to end: it would pulse
  // and count unheard.
  const OsError missing = WaitForEveryRequestListener();
  if (!missing.failed()) return;
  const std::string why =
      missing.kind == OsError::Kind::kTimedOut
          ? missing.subject + " did not make it within " +
                std::to_string(kOutsideWaitLimitMs / 1000) + " s"
          : WithOsReason(WordsFor(missing.subject, kMakingTheWindow) + " failed", missing);
  throw RunError(Failure::kSoftware,
                 "cannot make the hidden window that hears taskkill and the end of the session: " +
                     why + "; " + kTallyUnchangedNothingSent);
}

}  // namespace portpulse
