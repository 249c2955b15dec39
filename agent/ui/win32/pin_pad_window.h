// CBhoDlg's Win32 view: dialog 129 built in code over PinPadModel, with the
// GDI controls. The window only draws the model and forwards the customer's
// actions; it runs modally on the calling (request) thread, and a browser
// watcher ends it by posting a message to it.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto_context.h"
#include "ui/dialog_hosting.h"
#include "ui/pin_pad_layout.h"
#include "ui/pin_pad_model.h"
#include "ui/win32/dialog_fonts.h"
#include "ui/win32/gdi_controls.h"

namespace zk::ui::win32 {

// Posted by the watchers.
inline constexpr UINT kEndMessage = WM_APP + 1;
inline constexpr UINT kMinimiseMessage = WM_APP + 2;

enum class PinPadResult { Ok, Cancelled, Ended };

class PinPadWindow final : public DialogEnder {
 public:
  // The model must have started successfully.
  PinPadWindow(PinPadModel& model, const crypto::CryptoContext& crypto);
  ~PinPadWindow() override;
  PinPadWindow(const PinPadWindow&) = delete;
  PinPadWindow& operator=(const PinPadWindow&) = delete;

  // Builds the window, hidden, placed on the desktop as the form says.
  // False (failure() names what could not be made) on failure.
  bool Create();
  const char* failure() const { return failure_; }
  // Shows the window, brings it to the front and runs it until it ends.
  PinPadResult Run();

  void EndFromWatcher() override;
  void MinimiseFromWatcher() override;

  // One message of the modal loop through the keyboard filter: true when
  // the filter swallowed or handled it.
  bool PreTranslate(MSG& message);
  // Lays the dialog out again at dpi (WM_DPICHANGED).
  void ApplyDpi(int dpi);

  // For tests and the test build's key report.
  HWND hwnd() const { return hwnd_; }
  bool finished() const { return done_; }
  int dpi() const { return dpi_; }
  const PinPadGeometry& geometry() const { return geometry_; }
  ShadeButton* key(int position) const { return keys_[static_cast<size_t>(position)].get(); }
  SecureStatic* field(int row) const { return fields_[static_cast<size_t>(row)].get(); }
  HWND edit(int row) const { return edits_[static_cast<size_t>(row)]; }
  HWND combo(int row) const { return combos_[static_cast<size_t>(row)]; }
  ButtonEx* okButton() const { return ok_.get(); }
  ButtonEx* cancelButton() const { return cancel_.get(); }

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Build();
  void BuildRow(int row);
  void BuildKey(int position);
  void ApplyFonts();
  void Refresh();
  void Relayout();
  void Recaption();
  void OnCommand(int id, int code, HWND control);
  void OnOk();
  void OnKey(int position);
  void Cancel();
  void Finish(PinPadResult result);
  void MakeRowCurrent(int row, bool focusKeys);
  int RowOfControl(HWND control, const std::array<HWND, kTotalRows>& controls) const;
  int CaretInCurrentEdit() const;
  std::u16string EditText(int row) const;
  void ReportKeys() const;

  PinPadModel& model_;
  const crypto::CryptoContext& crypto_;
  HWND hwnd_ = nullptr;
  int dpi_ = kBaseDpi;
  std::unique_ptr<DialogFonts> fonts_;
  PinPadGeometry geometry_;
  std::unique_ptr<ColorStatic> title_, prompt_, seconds_, outMsg_;
  std::array<std::unique_ptr<ColorStatic>, kTotalRows> labels_;
  std::array<std::unique_ptr<SecureStatic>, kTotalRows> fields_;
  std::array<HWND, kTotalRows> combos_{};
  std::array<HWND, kTotalRows> edits_{};
  std::array<bool, kTotalRows> editFocused_{};
  std::array<std::vector<std::u16string>, kTotalRows> comboItems_;
  std::array<std::unique_ptr<ShadeButton>, kKeyCount> keys_;
  std::unique_ptr<ButtonEx> ok_, cancel_;
  HBRUSH currentBrush_ = nullptr, rowBrush_ = nullptr;
  const char* failure_ = "";
  bool built_ = false;  // every control exists
  bool done_ = false;
  bool timerRunning_ = false;
  bool settingEdit_ = false;
  PinPadResult result_ = PinPadResult::Cancelled;
};

}  // namespace zk::ui::win32
