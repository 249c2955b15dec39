// CBhoDlg's view: dialog 129 built in code over PinPadModel. Widgets only
// draw the model and forward the customer's actions; a browser watcher ends
// the dialog through the queued EndFromWatcher.
#pragma once

#include <QDialog>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/activation_keeper.h"
#include "ui/dialog_controls.h"
#include "ui/dialog_hosting.h"
#include "ui/pin_pad_layout.h"
#include "ui/pin_pad_model.h"

class QComboBox;

namespace zk::ui {

// Results of exec() besides QDialog::Accepted and Rejected.
inline constexpr int kEndedByWatcher = 2;

class PinPadDialog : public QDialog, public DialogEnder {
  Q_OBJECT
 public:
  // The model must have started successfully.
  PinPadDialog(PinPadModel& model, const crypto::CryptoContext& crypto, QWidget* parent = nullptr);
  ~PinPadDialog() override;

  void EndFromWatcher() override;
  void MinimiseFromWatcher() override;
  void reject() override;
  void accept() override;
  void setVisible(bool visible) override;

  // For tests and the test build's key report. A used row has only the
  // controls its type shows, an unused row none (nullptr otherwise). The
  // digit line's keys exist from the start, the letter lines' keys from
  // the first time a row shows them.
  ShadeButton* key(int position) const { return keys_[static_cast<size_t>(position)]; }  // 0..38
  SecureStatic* field(int row) const { return fields_[static_cast<size_t>(row)]; }
  ColorEdit* edit(int row) const { return edits_[static_cast<size_t>(row)]; }
  QComboBox* combo(int row) const { return combos_[static_cast<size_t>(row)]; }
  ButtonEx* okButton() const { return ok_; }
  ButtonEx* cancelButton() const { return cancel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Build();
  void BuildRow(int row);
  void BuildKey(int position);
  void ShowKey(int position, bool shown);
  ShadeButton* EnsureKey(int position);
  void Refresh();
  void Relayout();
  void Recaption();
  void OnOk();
  void OnTick();
  int RowAt(const QPoint& point) const;
  int CaretInCurrentEdit() const;  // 0 when the current row has no edit
  void ReportKeys() const;
  void Watch(QWidget* widget);
  void Remap();
  void StopKeeping();

  PinPadModel& model_;
  const crypto::CryptoContext& crypto_;
  ColorStatic* title_ = nullptr;
  ColorStatic* prompt_ = nullptr;
  ColorStatic* seconds_ = nullptr;
  ColorStatic* outMsg_ = nullptr;
  std::array<ColorStatic*, kTotalRows> labels_{};
  std::array<SecureStatic*, kTotalRows> fields_{};
  std::array<QComboBox*, kTotalRows> combos_{};
  std::array<ColorEdit*, kTotalRows> edits_{};
  std::array<ShadeButton*, 39> keys_{};
  std::array<std::vector<std::u16string>, kTotalRows> comboItems_;  // what each combo holds
  ButtonEx* ok_ = nullptr;
  ButtonEx* cancel_ = nullptr;
  QTimer timer_;
  bool closing_ = false;
  bool remapping_ = false;
  std::unique_ptr<ActivationKeeper> keeper_;  // Wayland only
};

}  // namespace zk::ui
