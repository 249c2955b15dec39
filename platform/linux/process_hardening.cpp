#include "platform/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

bool HardenProcess() {
  rlimit none{0, 0};
  bool ok = setrlimit(RLIMIT_CORE, &none) == 0;
  // ok stands last so that prctl runs even when setrlimit has failed.
  ok = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && ok;
  return ok;
}

bool AllowLockedMemory(std::size_t) { return true; }

}  // namespace platform
