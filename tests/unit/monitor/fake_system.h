// A scripted system for the monitor's logic: a process list, what ending
// each pid does, what the elevated tool answers; every call is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/message_box.h"
#include "base/text.h"
#include "system_port.h"

namespace zk::monitor::testing {

// Nothing here touches the real system. Tests set the fields, run the code, then compare calls,
// whose order is the order in which the code acted. State carries over between calls: an ended
// process leaves the list and a started one joins it.
class FakeSystem final : public SystemPort {
 public:
  // An empty list means that nothing runs; nullopt means that the list could not be read, which
  // callers must treat differently.
  std::optional<std::vector<platform::OwnedProcess>> processes = std::vector<platform::OwnedProcess>{};
  std::map<int, platform::EndResult> endResults;  // default: Ended
  int elevatedExitCode = 0;
  bool elevatedToolEndsAll = true;
  int startPid = 4242;
  // A started program shows in the process list (unless it gave up at once).
  bool startedRuns = true;
  platform::UserId user = 1000;
  std::vector<std::string> calls;

  std::optional<std::vector<platform::OwnedProcess>> ListProcesses() override {
    calls.push_back("list");
    return processes;
  }
  platform::EndResult EndProcess(const platform::OwnedProcess& p) override {
    calls.push_back("end " + std::to_string(p.pid));
    auto it = endResults.find(p.pid);
    auto r = it == endResults.end() ? platform::EndResult::Ended : it->second;
    // Refused and Gone leave the entry in the list, so a later ListProcesses still returns it.
    if (r == platform::EndResult::Ended) Remove(p.pid);
    return r;
  }
  int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    std::string call = "start " + program.string();
    for (auto& a : args) call += " " + a;
    calls.push_back(call);
    // The program's file name becomes the process name, which is how a look at the list after a
    // start finds the agent. A startPid of zero or less stands for a failed start and adds
    // nothing.
    if (startedRuns && startPid > 0 && processes) {
      processes->push_back(platform::OwnedProcess{startPid, program.filename().string(), user});
    }
    return startPid;
  }
  int RunElevated(const std::filesystem::path& program, const std::vector<std::string>& args) override {
    std::string call = "elevate " + program.string();
    for (auto& a : args) call += " " + a;
    calls.push_back(call);
    // Success turns each scripted result into Gone, so the next EndProcess on such a pid reports
    // that it has already ended. Pids without an entry in endResults keep the default, Ended.
    if (elevatedExitCode == 0 && elevatedToolEndsAll) {
      for (auto& [pid, result] : endResults) result = platform::EndResult::Gone;
    }
    return elevatedExitCode;
  }
  // Returns at once; the tests check the length of a pause from the record instead of waiting for
  // it.
  void Pause(std::chrono::milliseconds t) override { calls.push_back("pause " + std::to_string(t.count())); }
  platform::UserId CurrentUser() override { return user; }
  uint32_t NowSeconds() override { return 0x6789abcd; }

 private:
  void Remove(int pid) {
    if (!processes) return;
    std::erase_if(*processes, [pid](const platform::OwnedProcess& p) { return p.pid == pid; });
  }
};

class RecordingBoxes final : public MessageBoxes {
 public:
  std::vector<std::u16string> shown;
  void ShowMessage(const std::u16string& text) override { shown.push_back(text); }
};

}  // namespace zk::monitor::testing
