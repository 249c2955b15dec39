// ZynKolvarAgent: ends older copies of itself, then serves the local HTTPS
// command interface until it is ended from outside.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "base/browser_family.h"
#include "base/secure_memory.h"
#include "base/settings.h"
#include "card/card_access.h"
#include "crypto/crypto_context.h"
#include "dispatch/dialog_binding.h"
#include "dispatch/dispatcher.h"
#include "dispatch/transaction_dialog_binding.h"
#include "platform/folders.h"
#include "platform/process_hardening.h"
#include "platform/signals.h"
#include "platform/termination_signal.h"
#include "server/demo_deployment.h"
#include "server/single_instance.h"
#include "server/tls_listener.h"
#include "ui/gui_application.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: ZynKolvarAgent [--config FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::IgnoreBrokenPipe();  // a peer that goes away never ends the agent
  // Before any secret is read: no core dumps, no peeking by other
  // processes, and the secure heap for keys, PINs and deciphered data.
  platform::HardenProcess();
  zk::InitSecureHeap();
  std::filesystem::path config;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc)
      config = argv[++i];
    else
      return Usage();
  }
  if (config.empty()) {
    std::string error;
    if (!zk::EnsureDemoDeployment(config, error)) {
      std::fprintf(stderr, "ZynKolvarAgent: %s\n", error.c_str());
      return 1;
    }
  }

  zk::AgentSettings settings;
  std::string error;
  if (!zk::LoadAgentSettings(config, settings, error)) {
    std::fprintf(stderr, "ZynKolvarAgent: %s\n", error.c_str());
    return 1;
  }
  platform::SetFolderOverrides({settings.documentsDir, settings.appDataDir, settings.installDir});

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
  static zk::DesktopTransactionDialogs transactionDialogs(
      state.transactionLog, {.ensureGui = zk::ui::EnsureGuiApplication,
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
  listener.onListening = [](uint16_t port) {
    std::printf("ZynKolvarAgent listening on https://127.0.0.1:%u/\n", port);
    std::fflush(stdout);
  };
  int result = zk::RunListener(listener, [&](const zk::RequestRecord& request, std::string& body) {
    std::lock_guard lock(serving);
    return dispatcher.DispatchRequest(request, body);
  });
  std::fprintf(stderr, "ZynKolvarAgent: cannot serve (code 0x%X)\n", static_cast<unsigned>(result));
  return 1;
}
