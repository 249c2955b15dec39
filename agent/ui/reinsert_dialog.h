// CFirmPayEx, the card re-insert dialog: asks the customer to pull the card
// out and put it back within the page's number of seconds. It polls the
// reader every 200 ms; OK becomes usable once the card was seen out and
// back, and the dialog cancels itself when the time runs out.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/diagnostic_log.h"
#include "ui/activation_keeper.h"
#include "ui/reinsert_model.h"

namespace zk::ui {

// Pcsc_Connect of the dialog's reader; its result.
using PresenceProbe = std::function<int32_t()>;

class ReinsertDialog final : public QDialog {
 public:
  // The result of a dialog ended by the browser watcher: neither OK nor Cancel.
  static constexpr int kEndedByWatcher = 2;

  ReinsertDialog(std::u16string tagText, PresenceProbe probe, CDataProcess& log, QWidget* parent = nullptr);

  // From any thread: queued to the dialog's own thread.
  void EndFromWatcher();
  void MinimiseFromWatcher();

  const ReinsertModel& model() const { return model_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* line() const { return line_; }

  void accept() override;
  void reject() override;
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnTick();
  void Show();
  void Remap();

  std::u16string tagText_;
  PresenceProbe probe_;
  CDataProcess& log_;
  ReinsertModel model_;
  QTimer timer_;
  QLabel* line_;
  QPushButton* ok_;
  QPushButton* cancel_;
  bool broughtToFront_ = false;
  bool remapping_ = false;
  std::unique_ptr<ActivationKeeper> keeper_;  // Wayland only
};

}  // namespace zk::ui
