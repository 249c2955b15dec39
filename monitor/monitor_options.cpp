/*
 * Reads the command line first, then the configuration file it names, and last asks the platform
 * for each folder still open, so a folder set in the file wins. The first bad argument or
 * unreadable file ends the work with false and an error text; out may be partly filled by then.
 */
#include "monitor_options.h"

#include <fstream>
#include <map>
#include <sstream>

#include "base/settings.h"
#include "platform/folders.h"

namespace zk::monitor {
namespace {

bool ReadFolders(const std::filesystem::path& config, MonitorOptions& out, std::string& error) {
  std::ifstream in(config, std::ios::binary);
  if (!in) {
    error = "cannot read " + config.string();
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::map<std::string, std::string> values;
  int badLine = 0;
  if (!ParseIni(text.str(), values, &badLine)) {
    error = config.string() + ": malformed line " + std::to_string(badLine);
    return false;
  }
  auto folder = [&](const char* key) -> std::optional<std::filesystem::path> {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    std::filesystem::path p(it->second);
    // A relative folder counts from the configuration file's own folder: in /etc/zk/agent.conf,
    // "data" means /etc/zk/data.
    return p.is_absolute() ? p : config.parent_path() / p;
  };
  if (auto p = folder("appdata_dir")) out.appDataFolder = p;
  if (auto p = folder("install_dir")) out.installFolder = p;
  return true;
}

}  // namespace

bool ParseMonitorOptions(const std::vector<std::string>& args, MonitorOptions& out, std::string& error) {
  std::optional<std::filesystem::path> config;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size()) {
      // Made absolute so that it names the same file when handed on to the agent under another
      // working directory.
      config = std::filesystem::absolute(args[++i]);
    } else if (args[i] == "--tray-wait" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      // Six digits at most, so stol cannot overflow: 0 and 999999 pass, "-5" and an empty text do
      // not.
      if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) {
        error = "--tray-wait takes a number of seconds";
        return false;
      }
      out.trayWait = std::chrono::seconds(std::stol(v));
    } else {
      error = "usage: ZynKolvarMonitor [--config FILE] [--tray-wait SECONDS]";
      return false;
    }
  }
  if (config) {
    if (!ReadFolders(*config, out, error)) return false;
    out.agentArguments = {"--config", config->string()};
  }
  if (!out.appDataFolder) out.appDataFolder = platform::AppDataFolder();
  if (!out.installFolder) out.installFolder = platform::InstallFolder();
  return true;
}

}  // namespace zk::monitor
