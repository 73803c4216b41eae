/*
 * Runs the setup steps in a fixed order and turns a failed OsError into a RunError, so the first
 * failure keeps the later steps from running.
 */
#include "app/prepare_process.h"

#include "app/end_requests.h"
#include "app/program_folder.h"
#include "common/overrun.h"
#include "common/run_error.h"
#include "os/end_request_sources.h"
#include "os/os_error.h"
#include "os/process_setup.h"

namespace portpulse {
namespace {

void RequireDone(const OsError& error) {
  if (error.failed()) {
    throw RunError(Failure::kSoftware,
                   Describe("cannot prepare the process", error.subject, OsErrorText(error.code)));
  }
}

}  // namespace

void PrepareProcess() {
  RequireDone(ReadyTheProcess());
  RequireDone(StartHearingEndRequests(TakeEndRequestAsItCame, NsFromMs(kOutsideWaitLimitMs)));
  // Raises its own RunError, so it needs no RequireDone.
  RequireProgramFolder();
}

}  // namespace portpulse
