// A stand-in for the agent or the monitor in process tests: copied under the
// program's name, it runs until it is ended. With ZK_STANDIN_LOG it appends
// "start ARGS..." when it starts and "term" when SIGTERM ends it politely;
// with ZK_STANDIN_IGNORE_TERM=1 it ignores SIGTERM (only SIGKILL ends it).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t terminated = 0;

void OnTerm(int) { terminated = 1; }

void Log(const std::string& line) {
  if (const char* file = std::getenv("ZK_STANDIN_LOG"); file && *file)
    std::ofstream(file, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const char* ignore = std::getenv("ZK_STANDIN_IGNORE_TERM");
  std::signal(SIGTERM, ignore && std::string(ignore) == "1" ? SIG_IGN : OnTerm);
  std::string start = "start";
  for (int i = 1; i < argc; ++i) start += std::string(" ") + argv[i];
  Log(start);
  while (!terminated) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Log("term");
  return 0;
}
