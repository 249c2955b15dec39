// ZynKolvarAgent: reads its settings (the bank's, installed beside it; or
// --config FILE; or --demo), has the user's TLS identity made or renewed and
// trusted when the settings name no TLS files, ends older copies of itself,
// then serves the local HTTPS command interface until it is ended from
// outside. With no bank settings it says so and serves nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/browser_family.h"
#include "base/return_codes.h"
#include "base/secure_memory.h"
#include "base/settings.h"
#include "card/card_access.h"
#include "crypto/crypto_context.h"
#include "dispatch/dialog_binding.h"
#include "dispatch/dispatcher.h"
#include "dispatch/transaction_dialog_binding.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/path_text.h"
#include "platform/process_hardening.h"
#include "platform/signals.h"
#include "platform/termination_signal.h"
#include "server/agent_state_file.h"
#include "server/demo_deployment.h"
#include "server/installed_settings.h"
#include "server/single_instance.h"
#include "server/tls_identity.h"
#include "server/tls_listener.h"
#include "ui/gui_application.h"
#ifdef _WIN32
#include "ui/win32/interactive_desktop.h"
#include "ui/win32/message_box_win32.h"
#endif
#ifdef ZK_TEST_HOOKS
#include "platform/spawn.h"
#endif

namespace {

#ifdef _WIN32
// No installed layout for the bank's settings on Windows yet.
constexpr char kNotInstalledWhy[] = " has no installed bank settings on Windows";
#else
constexpr char kNotInstalledWhy[] = " is not installed under /usr/lib/zynkolvar, so it has no bank settings";
#endif

int Usage() {
  std::fprintf(stderr, "usage: ZynKolvarAgent [--config FILE | --demo]\n");
  return 2;
}

// The application-data folder (appdata_dir once the settings are read): the
// identity and the state file live under it.
std::filesystem::path AppData() { return platform::AppDataFolder().value_or(std::filesystem::path()); }

void RecordState(const zk::AgentStateRecord& record) {
  std::string error;
  if (!AppData().empty() && !zk::WriteAgentState(AppData(), record, error))
    std::fprintf(stderr, "ZynKolvarAgent: the tray cannot learn the agent's state: %s\n", error.c_str());
}

// An installed agent runs only on the bank's settings, never on the demo.
int NotConfigured(const std::string& why) {
  std::fprintf(stderr,
               "ZynKolvarAgent: not configured: %s. Install the bank's ZynKolvar package, or start the agent "
               "with --config FILE (or --demo for the demo bank); it serves nothing until then.\n",
               why.c_str());
  RecordState({.state = zk::AgentRunState::NotConfigured});
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();  // a peer that goes away never ends the agent
  // Before any secret is read: no core dumps, no peeking by other
  // processes, and the secure heap for keys, PINs and deciphered data.
  platform::HardenProcess();
  zk::InitSecureHeap();
#ifdef _WIN32
  // The system's message boxes on the desktop, from the first one on.
  zk::ui::win32::InstallMessageBoxes();
#endif
  std::filesystem::path config;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc && config.empty() && !demo)
      config = argv[++i];
    else if (std::strcmp(argv[i], "--demo") == 0 && config.empty())
      demo = true;
    else
      return Usage();
  }
  const bool installed = config.empty() && !demo;
  std::string error;
  auto program = platform::ExecutablePath();
  if (!program) {
    std::fprintf(stderr, "ZynKolvarAgent: cannot find its own program file\n");
    return 1;
  }
  if (demo && !zk::EnsureDemoDeployment(config, error)) {
    std::fprintf(stderr, "ZynKolvarAgent: %s\n", error.c_str());
    return 1;
  }
  if (installed) {
    auto bank = zk::InstalledBankSettings(*program);
    if (!bank) return NotConfigured(platform::PathText(*program) + kNotInstalledWhy);
    if (std::error_code missing; !std::filesystem::exists(*bank, missing))
      return NotConfigured("no bank settings (" + platform::PathText(*bank) + ")");
    config = *bank;
  }

  zk::AgentSettings settings;
  if (!zk::LoadAgentSettings(config, settings, error, installed ? zk::SettingsFile::Bank : zk::SettingsFile::Private)) {
    if (installed) return NotConfigured(error);
    std::fprintf(stderr, "ZynKolvarAgent: %s\n", error.c_str());
    return 1;
  }
  platform::SetFolderOverrides({settings.documentsDir, settings.appDataDir, settings.installDir});

  // Settings without TLS files: the user's own identity, trusted by the
  // user's browsers, made by the kit beside this program.
  bool identityRenewed = false;
  if (settings.certificatePem.empty()) {
    zk::TlsIdentity identity;
    if (AppData().empty() || !zk::EnsureTlsIdentity(AppData(), program->parent_path(), identity, error) ||
        !zk::LoadTlsCredentials(identity.certificate, identity.key, settings, error)) {
      std::fprintf(stderr, "ZynKolvarAgent: %s\n",
                   error.empty() ? "no application-data folder for the TLS identity" : error.c_str());
      return 1;
    }
#ifdef ZK_TEST_HOOKS
    // Test build only: a program run between identity and trust, standing
    // for whatever might change the identity folder in between.
    if (const char* between = std::getenv("ZK_TEST_BETWEEN_IDENTITY_AND_TRUST"); between && *between)
      platform::RunCaptured(between, {identity.folder.string()}, std::chrono::seconds(60));
#endif
    zk::TrustTlsIdentity(program->parent_path(), identity);
    identityRenewed = identity.renewed;
  }

  auto crypto = zk::crypto::CreateCryptoContext(settings);
  zk::WipeSettingsSecrets(settings);  // the crypto context holds its own wiped copies
  auto card = zk::card::CreateCardAccess(settings);

  static zk::AgentState state;
  zk::AgentServices services{
      .settings = settings, .card = *card, .crypto = *crypto, .isBrowserRunning = zk::IsBrowserRunning};
  state.session.sessionLog.ReadLogSwitch();
  // The browser watchers beside the dialogs. Every dialog runs on this thread,
  // the request thread, which makes the Qt application on first need.
  static zk::ui::DialogHosting hosting(zk::MakeHostingHooks(*card));
#ifdef ZK_TEST_HOOKS
  // Test build only: a shorter dialog-watch time-out, so that an end-to-end
  // test sees an unattended dialog minimised without waiting a minute.
  if (const char* ms = std::getenv("ZK_TEST_DIALOG_WATCH_TIMEOUT_MS"); ms && std::atoi(ms) > 0)
    hosting.SetTimings(zk::ui::kSessionWatchInterval, zk::ui::kSessionWatchTimeOut, zk::ui::kDialogWatchInterval,
                       std::chrono::milliseconds(std::atoi(ms)));
#endif
  services.dialogs = &hosting;
  services.prepareDialogHosting = [](zk::DialogHosting kind, zk::AgentSession& session, std::string_view userAgent,
                                     int browserType) {
    zk::PrepareDialogHostingFor(hosting, kind, session, userAgent, browserType);
  };
#ifdef _WIN32
  constexpr auto kTransactionDialogsShown = zk::ui::win32::DesktopAvailable;
#else
  constexpr auto kTransactionDialogsShown = zk::ui::EnsureGuiApplication;
#endif
  static zk::DesktopTransactionDialogs transactionDialogs(
      state.transactionLog, {.ensureGui = kTransactionDialogsShown,
                             .startWatch =
                                 [](std::function<void()> end, std::function<void()> minimise, int kind) {
                                   hosting.StartDialogWatch(std::move(end), std::move(minimise), state.session.owner,
                                                            kind);
                                 },
                             .stopWatch =
                                 [] {
                                   hosting.StopDialogWatch();
                                   zk::ApplyWatcherFindings(hosting, state.session);
                                 },
                             .owner = [] { return state.session.owner.Get(); }});
  services.transactionDialogs = &transactionDialogs;

  // Asked to end (SIGTERM from the monitor or the tools): let the request in
  // progress finish, release the reader and wipe the keys, then go.
  std::mutex serving;
  platform::HandleTerminationRequests([&] {
    std::lock_guard lock(serving);
    card.reset();
    crypto.reset();
    std::_Exit(0);
  });

  zk::TerminateOtherInstances(zk::kAgentProcessName);
  std::this_thread::sleep_for(zk::kPauseBeforeListening);

  zk::Dispatcher dispatcher(state, services);
  zk::ListenerConfig listener;
  listener.certificatePem = settings.certificatePem;
  listener.privateKeyPem = settings.privateKeyPem;
#ifdef ZK_TEST_HOOKS
  // Test build only: Wine's TCP table names no owner for any socket, so the
  // Windows build under Wine serves a peer of unknown owner when asked to.
  if (const char* accept = std::getenv("ZK_TEST_ACCEPT_UNKNOWN_PEER"); accept && std::strcmp(accept, "1") == 0)
    listener.limits.acceptUnknownPeer = true;
#endif
  listener.onListening = [identityRenewed](uint16_t port) {
    RecordState({.state = zk::AgentRunState::Running, .port = port, .identityRenewed = identityRenewed});
    std::printf("ZynKolvarAgent listening on https://127.0.0.1:%u/\n", port);
    std::fflush(stdout);
  };
  int result = zk::RunListener(listener, [&](const zk::RequestRecord& request, std::string& body) {
    std::lock_guard lock(serving);
    return dispatcher.DispatchRequest(request, body);
  });
  if (result == zk::rc::kNoPortFree) {
    RecordState({.state = zk::AgentRunState::NoPort, .identityRenewed = identityRenewed});
    std::fprintf(stderr, "ZynKolvarAgent: every port of 53247..53256 is held by another program; serving nothing\n");
    return 1;
  }
  std::fprintf(stderr, "ZynKolvarAgent: cannot serve (code 0x%X)\n", static_cast<unsigned>(result));
  return 1;
}
