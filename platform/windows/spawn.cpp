#include "platform/spawn.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "command_line.h"
#include "wide_text.h"

namespace platform {
namespace {

using win::Handle;

std::vector<std::wstring> Widened(const std::vector<std::string>& arguments) {
  std::vector<std::wstring> out;
  out.reserve(arguments.size());
  for (const auto& a : arguments) out.push_back(win::Widen(a));
  return out;
}

// Where the child's standard streams go; none given: the child inherits
// nothing from this process.
struct Streams {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

struct Started {
  Handle process;
  Handle thread;
  DWORD pid = 0;
};

// Starts the program directly (no shell reads the command line). With
// streams given, exactly those three handles are inherited.
std::optional<Started> Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             DWORD flags, const Streams* streams = nullptr) {
  auto line = win::BuildCommandLine(program.native(), Widened(arguments));
  if (!line) return std::nullopt;
  std::wstring application = win::ExtendedPath(program);

  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::vector<uint8_t> attributeStorage;
  HANDLE inherited[3] = {};
  BOOL inherit = FALSE;
  if (streams) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = streams->input;
    info.StartupInfo.hStdOutput = streams->output;
    info.StartupInfo.hStdError = streams->error;
    inherited[0] = streams->input;
    inherited[1] = streams->output;
    inherited[2] = streams->error;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeStorage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::nullopt;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr)) {
      DeleteProcThreadAttributeList(list);
      return std::nullopt;
    }
    info.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(application.c_str(), line->data(), nullptr, nullptr, inherit,
                           flags | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &info.StartupInfo, &pi);
  if (info.lpAttributeList) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!ok) return std::nullopt;
  Started started;
  started.process.Reset(pi.hProcess);
  started.thread.Reset(pi.hThread);
  started.pid = pi.dwProcessId;
  return started;
}

// A job that ends every process in it when the last handle closes, so a
// program ended at its limit takes the programs it started along.
Handle KillOnCloseJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.Reset();
  return job;
}

// The program started suspended inside a job of its own, then let run.
struct JobRun {
  Handle job;
  Started started;
};

std::optional<JobRun> StartInJob(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                 const Streams* streams) {
  JobRun run;
  run.job = KillOnCloseJob();
  if (!run.job) return std::nullopt;
  auto started = Start(program, arguments, CREATE_SUSPENDED | CREATE_NO_WINDOW, streams);
  if (!started) return std::nullopt;
  if (!AssignProcessToJobObject(run.job.get(), started->process.get())) {
    ::TerminateProcess(started->process.get(), 1);
    WaitForSingleObject(started->process.get(), INFINITE);
    return std::nullopt;
  }
  ResumeThread(started->thread.get());
  started->thread.Reset();
  run.started = std::move(*started);
  return run;
}

// The exit code as the interfaces report it: a process ended by an
// exception (an NTSTATUS error code) did not exit normally.
int ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  if ((code & 0xC0000000u) == 0xC0000000u) return -1;
  return static_cast<int>(code);
}

DWORD MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

// One end of a pipe this process reads without blocking (a named pipe
// opened for overlapped reads); the other end goes to the child.
class ReadPipe {
 public:
  bool Open() {
    static std::atomic<unsigned> counter{0};
    std::wstring name = L"\\\\.\\pipe\\zk-run-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
    read_.Reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
    if (!read_) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    write_.Reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    event_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return write_ && event_;
  }
  HANDLE writeEnd() const { return write_.get(); }
  void CloseWriteEnd() { write_.Reset(); }
  bool open() const { return static_cast<bool>(read_); }
  HANDLE event() const { return event_.get(); }

  // Starts the next read unless one is pending; false once the pipe ended.
  bool Arm() {
    if (pending_) return true;
    ZeroMemory(&overlapped_, sizeof overlapped_);
    overlapped_.hEvent = event_.get();
    ResetEvent(event_.get());
    if (ReadFile(read_.get(), chunk_, sizeof chunk_, nullptr, &overlapped_) || GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return true;
    }
    read_.Reset();
    return false;
  }

  // Takes what the finished read brought; false when the pipe ended.
  bool Collect(std::string& into) {
    DWORD n = 0;
    pending_ = false;
    if (!GetOverlappedResult(read_.get(), &overlapped_, &n, FALSE) || n == 0) {
      read_.Reset();
      return false;
    }
    size_t room = kCapturedRunLimit - std::min<size_t>(kCapturedRunLimit, into.size());
    into.append(chunk_, std::min<size_t>(room, n));
    return true;
  }

  void Cancel() {
    if (read_ && pending_) {
      CancelIoEx(read_.get(), &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(read_.get(), &overlapped_, &n, TRUE);
      pending_ = false;
    }
    read_.Reset();
  }
  ~ReadPipe() { Cancel(); }

 private:
  Handle read_, write_, event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  char chunk_[8192];
};

// Reads both pipes until each has ended or the deadline passes. False at
// the deadline.
bool Drain(ReadPipe& out, ReadPipe& err, CapturedRun& run, std::chrono::steady_clock::time_point deadline) {
  ReadPipe* pipes[2] = {&out, &err};
  std::string* into[2] = {&run.out, &run.err};
  for (;;) {
    HANDLE events[2];
    int which[2];
    DWORD count = 0;
    for (int i = 0; i < 2; ++i)
      if (pipes[i]->open() && pipes[i]->Arm()) {
        events[count] = pipes[i]->event();
        which[count++] = i;
      }
    if (count == 0) return true;
    DWORD r = WaitForMultipleObjects(count, events, FALSE, MillisecondsUntil(deadline));
    if (r == WAIT_TIMEOUT) return false;
    if (r >= WAIT_OBJECT_0 + count) return false;
    int i = which[r - WAIT_OBJECT_0];
    pipes[i]->Collect(*into[i]);
  }
}

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

// The extensions CreateProcessW can start directly, in PATHEXT's order.
std::vector<std::wstring> ProgramExtensions() {
  std::wstring pathext = L".COM;.EXE";
  if (DWORD n = GetEnvironmentVariableW(L"PATHEXT", nullptr, 0); n > 0) {
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(L"PATHEXT", value.data(), n));
    pathext = value;
  }
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t end = pathext.find(L';', start);
    std::wstring ext = Lower(pathext.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if ((ext == L".exe" || ext == L".com") && std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (out.empty()) out = {L".exe"};
  return out;
}

}  // namespace

int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto started = Start(program, arguments, CREATE_NO_WINDOW);
  if (!started) return -1;
  WaitForSingleObject(started->process.get(), INFINITE);
  return ExitCodeOf(started->process.get());
}

int RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds limit) {
  auto run = StartInJob(program, arguments, nullptr);
  if (!run) return -1;
  DWORD ms = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  if (WaitForSingleObject(run->started.process.get(), ms) != WAIT_OBJECT_0) {
    TerminateJobObject(run->job.get(), 1);
    WaitForSingleObject(run->started.process.get(), INFINITE);
    return kRunTimedOut;
  }
  return ExitCodeOf(run->started.process.get());
}

CapturedRun RunCaptured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds limit) {
  CapturedRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  ReadPipe out, err;
  if (!out.Open() || !err.Open()) return run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!nul) return run;
  Streams streams{nul.get(), out.writeEnd(), err.writeEnd()};
  auto started = StartInJob(program, arguments, &streams);
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  nul.Reset();
  if (!started) return run;

  HANDLE process = started->started.process.get();
  bool ended =
      Drain(out, err, run, deadline) && WaitForSingleObject(process, MillisecondsUntil(deadline)) == WAIT_OBJECT_0;
  if (!ended) {
    TerminateJobObject(started->job.get(), 1);
    WaitForSingleObject(process, INFINITE);
    run.exitCode = kRunTimedOut;
    return run;
  }
  run.exitCode = ExitCodeOf(process);
  return run;
}

std::optional<std::filesystem::path> FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  std::wstring path;
  if (DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
    path.resize(n);
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
  } else {
    wchar_t system[MAX_PATH] = {}, windows[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    GetWindowsDirectoryW(windows, MAX_PATH);
    path = std::wstring(system) + L";" + windows;
  }
  std::wstring wide = win::Widen(name);
  // A name with an extension is taken as it is; otherwise the extensions
  // of programs are tried. Batch files are never candidates: only a shell
  // runs them.
  std::vector<std::wstring> candidates;
  std::wstring ext = Lower(std::filesystem::path(wide).extension().native());
  if (ext == L".exe" || ext == L".com")
    candidates.push_back(wide);
  else if (ext.empty())
    for (const auto& e : ProgramExtensions()) candidates.push_back(wide + e);
  size_t start = 0;
  for (;;) {
    size_t end = path.find(L';', start);
    std::wstring folder = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    // Only absolute folders: a relative entry would make the answer depend
    // on the current folder.
    if (!folder.empty() && std::filesystem::path(folder).is_absolute())
      for (const auto& c : candidates)
        if (auto candidate = std::filesystem::path(folder) / c; IsFile(candidate)) return candidate;
    if (end == std::wstring::npos) return std::nullopt;
    start = end + 1;
  }
}

int StartDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  // Outside any job of this process where the job allows it, so ending
  // this process's job does not end the program.
  constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  auto started = Start(program, arguments, kDetached | CREATE_BREAKAWAY_FROM_JOB);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) started = Start(program, arguments, kDetached);
  return started ? static_cast<int>(started->pid) : -1;
}

}  // namespace platform
