// What the monitor asks of the system, behind one interface so the logic can
// be tested against a scripted system and run against the real one.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_control.h"

namespace zk::monitor {

class SystemPort {
 public:
  virtual ~SystemPort() = default;
  // Nothing when the process list cannot be read.
  virtual std::optional<std::vector<platform::OwnedProcess>> ListProcesses() = 0;
  // SIGTERM, then SIGKILL after a short grace (Windows: WM_CLOSE, then
  // TerminateProcess).
  virtual platform::EndResult EndProcess(const platform::OwnedProcess& process) = 0;
  // Starts a program detached from the monitor; its pid or -1.
  virtual int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
  // Runs a program with root rights (pkexec; Windows: the "runas" verb) and
  // returns its exit code, or a negative value when it could not be run or
  // did not finish.
  virtual int RunElevated(const std::filesystem::path& program, const std::vector<std::string>& arguments) = 0;
  virtual void Pause(std::chrono::milliseconds time) = 0;
  virtual platform::UserId CurrentUser() = 0;
  virtual uint32_t NowSeconds() = 0;
};

// The real system.
SystemPort& RealSystem();

}  // namespace zk::monitor
