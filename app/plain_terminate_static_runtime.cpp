// Linked only where the C++ runtime is linked into the program. The runtime's default terminate
// handler prints the type of what escaped, through a demangler that would be a sixth of the
// program; the run ends as plainly without it. Defined here, the runtime's own is never linked.

#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler();
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
