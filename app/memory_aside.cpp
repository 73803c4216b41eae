#include "app/memory_aside.h"

#include <cstddef>
#include <new>

namespace portpulse {
namespace {

// Far more than what a run allocates after the tally's rewrite (a few short strings), far less
// than what any machine that starts the program lacks.
constexpr size_t kAsideBytes = 64 * 1024;

char* aside = nullptr;

// Called by operator new when the heap has no more: the memory set aside goes back to the heap,
// and the allocation is tried again.
void HandBack() {
  delete[] aside;
  aside = nullptr;
  std::set_new_handler(nullptr);
}

}  // namespace

void SetMemoryAside() {
  if (aside != nullptr) return;
  aside = new char[kAsideBytes];
  std::set_new_handler(HandBack);
}

}  // namespace portpulse
