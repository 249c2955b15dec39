// Choosing processes by name and owner: the same rule on every system, over
// the lists that linux/ and windows/ read.
#include <algorithm>
#include <cctype>

#include "platform/process_control.h"
#include "platform/processes.h"

namespace platform {

bool SameProcessName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::vector<OwnedProcess> SelectProcesses(const std::vector<OwnedProcess>& list, const std::string& name,
                                          const std::vector<UserId>& owners, int exceptPid) {
  std::vector<OwnedProcess> out;
  std::string wanted = name.substr(0, kMaxComparedName);
  for (const auto& process : list) {
    if (process.pid == exceptPid) continue;
    if (std::find(owners.begin(), owners.end(), process.owner) == owners.end()) continue;
    if (!SameProcessName(process.name.substr(0, kMaxComparedName), wanted)) continue;
    out.push_back(process);
  }
  return out;
}

}  // namespace platform
