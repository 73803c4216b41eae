#include <exception>
#include <new>
#include <string>

#include "app/form1.h"
#include "app/report.h"
#include "common/run_error.h"

// The one place where an error that ended the run becomes the report and the exit status.
int main() {
  using namespace portpulse;
  try {
    Form1 form;
    return forms::Run(form, {&form.Timer1});
  } catch (const RunError& error) {
    Report(std::string("portpulse: ") + error.what());
    return static_cast<int>(error.failure());
  } catch (const std::bad_alloc&) {
    Report("portpulse: out of memory");
    return static_cast<int>(Failure::kSoftware);
  } catch (const std::exception& error) {
    Report(std::string("portpulse: internal error: ") + error.what());
    return static_cast<int>(Failure::kSoftware);
  }
}
