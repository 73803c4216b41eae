/*
 * Carries out the start-up steps one after another and stops at the first that fails. The first
 * two hand back an OsError, which is turned into a RunError; the folder check raises its own.
 */
#include "app/prepare_process.h"

#include <string>

#include "app/call_words.h"
#include "app/end_request_signals.h"
#include "app/end_requests.h"
#include "app/program_folder.h"
#include "common/run_error.h"
#include "common/wait_limits.h"
#include "os/end_request_hearing.h"
#include "os/os_error.h"
#include "os/process_setup.h"

namespace portpulse {
namespace {

// What the process was being readied in, where the error names the system's call.
constexpr CallWords kReadying[] = {
    {"pthread_sigmask", "signal mask"},
    {"pthread_attr_init", "the thread that hears signals and bounds the waits"},
    {"pthread_create", "the thread that hears signals and bounds the waits"},
    {"CreateThread", "the thread that keeps the window and bounds the waits"},
};

// Returns quietly when the step succeeded. Otherwise the error's subject is looked up in
// kReadying, so that a failed pthread_create is reported as the thread that hears signals, with
// the system's reason after it.
void RequireDone(const OsError& error) {
  if (error.failed()) {
    throw RunError(Failure::kSoftware, WithOsReason("cannot prepare the process \"" +
                                                        WordsFor(error.subject, kReadying) + "\"",
                                                    error));
  }
}

}  // namespace

void PrepareProcess() {
  RequireDone(ReadyTheProcess());
  RequireDone(StartHearingEndRequests(TakeEndRequestAsItCame, EndRequestSignals(),
                                      NsFromMs(kOutsideWaitLimitMs)));
  RequireProgramFolder();
}

}  // namespace portpulse
