#include "app/prepare_process.h"

#include "app/end_requests.h"
#include "app/program_folder.h"
#include "common/run_error.h"
#include "os/os_error.h"
#include "os/process_setup.h"

namespace portpulse {

void PrepareProcess() {
  if (OsError error = ReadyTheProcess(); error.failed()) {
    throw RunError(Failure::kSoftware,
                   Describe("cannot prepare the process", error.subject, OsErrorText(error.code)));
  }
  HearEndRequests();
  RequireProgramFolder();
}

}  // namespace portpulse
