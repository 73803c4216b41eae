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
                   WithOsReason("cannot prepare the process \"" + error.subject + "\"", error));
  }
}

}  // namespace

void PrepareProcess() {
  RequireDone(ReadyTheProcess());
  RequireDone(StartHearingEndRequests(TakeEndRequestAsItCame, NsFromMs(kOutsideWaitLimitMs)));
  RequireProgramFolder();
}

}  // namespace portpulse
