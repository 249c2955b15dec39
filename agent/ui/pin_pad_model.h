// The PIN-pad dialog (CBhoDlg) without its widgets: start-up from the form
// description, the rows' controls as state, the current row and layout
// rules, the OK-button rule, the countdown, the keyboard filter, and the
// results built at OK. The Qt view only draws this state and forwards the
// customer's actions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/return_codes.h"
#include "crypto/crypto_context.h"
#include "ui/form_description.h"
#include "ui/keypad.h"

namespace zk::ui {

inline constexpr size_t kResultUnits = 1280;  // result text (cut)
inline constexpr int32_t kDefaultTimeOutSeconds = 240;
inline constexpr int32_t kTextRowDefaultMaximum = 46;
inline constexpr size_t kMaxTextRowUnits = 128;
inline constexpr int kTicksPerSecond = 5;  // timer 4097, 200 ms
inline constexpr int kCountdownTimerId = 4097;
inline constexpr int kTotalRows = 10;

// Colours (0x00BBGGRR).
inline constexpr uint32_t kCurrentRowBackground = 0xB4FFFF;
inline constexpr uint32_t kRowBackground = 0xFFFFFF;

// BHOCommon's codes.
inline constexpr int32_t kBhoBadKeyParameters = rc::kBhoKeyTextLength;  // 0x1001002
inline constexpr int32_t kBhoNoForm = rc::kBhoNoForm;                   // 0x1001003
inline constexpr int32_t kBhoBadRowCount = rc::kBhoRowCount;            // 0x2001506
inline constexpr int32_t kBhoNotConfirmed = rc::kBhoNotConfirmed;       // 0x3001403

// BHOCommon's checks of its parameters, made before any dialog: 0,
// kBhoNoForm, kBhoBadRowCount or kBhoBadKeyParameters.
int32_t CheckBhoParameters(const std::u16string* form, const std::u16string* sessionKeyHash,
                           const std::u16string* sessionKey);

// The card operations the chip mode and the type "4" PIN check use.
class DialogCard {
 public:
  virtual ~DialogCard() = default;
  // subListReadersOnlyChar: names each followed by ";", appended.
  virtual int32_t ListReaders(std::u16string& text, int& count) = 0;
  // subListEF1001AccountProc for the reader.
  virtual int32_t ListAccounts(const std::u16string& reader, std::u16string& text, int& homeFlag) = 0;
  // Connect, VERIFY, disconnect.
  virtual int32_t VerifyPin(const SecureChars& pin, const std::u16string& reader) = 0;
};

// One row's controls.
struct RowControls {
  bool comboVisible = false;
  bool editVisible = false;
  bool secureVisible = false;
  bool comboEnabled = true;
  std::vector<std::u16string> comboItems;
  int comboSelected = -1;
  std::u16string editText;  // free-text rows
  FieldText field;          // secure value field
  uint32_t fieldBackground = kRowBackground;
};

// The dialog's shape for the current row.
struct LayoutPlan {
  int hiddenRowPitches = 0;    // unused rows and the eleventh row
  int hiddenMessageLines = 2;  // 1034 and 1035
  int keyLines = 3;            // shown key lines: 3, 1 or 0
  bool digitsVisible = true;   // keys 1041..1050, 1077, 1078
  bool lettersVisible = true;  // keys 1051..1076, 1079
  std::u16string prompt;       // line 1022
};
LayoutPlan PlanLayout(int rowCount, char16_t rowType, bool readOnly);

// The keyboard filter's view of one key event.
struct KeyInput {
  enum Kind { KeyDown, Character } kind = Character;
  int key = 0;      // KeyDown: 13 Enter, 27 Esc, 46 Delete, 'V'
  char16_t ch = 0;  // Character: the character (8 backspace)
  bool ctrl = false;
  int caret = 0;  // Delete and backspace: the caret in the row's edit
};
enum class KeyVerdict { Pass, Swallow, Cancel };

// What the key that triggers the OK evaluation does to its row's text
// before the edit applies it: adds a character, removes one (backspace or
// Delete), or nothing (None: the row counts with its text as it stands).
enum class OkTrigger { None, Character, Backspace, Delete };

// How the dialog ended. Failed: OK was pressed but the password or the
// clear-data record could not be enciphered (the customer was told); it
// closes the dialog like Cancel.
enum class DialogEnd { Open, Ok, Cancel, Ended, Failed };

class PinPadModel {
 public:
  PinPadModel(crypto::CryptoContext& crypto, CDataProcess& log, DialogCard* card, const std::u16string* form,
              const std::u16string* sessionKeyHash, const std::u16string* sessionKey);
  ~PinPadModel();
  PinPadModel(const PinPadModel&) = delete;
  PinPadModel& operator=(const PinPadModel&) = delete;

  // OnInitDialog's steps 1..8 and 10. 0, or -1 when the dialog must close
  // as cancelled (its message has been shown and Cancel has run).
  int Start();

  // --- the customer's actions -----------------------------------------
  void KeyPressed(int key);  // keys 0..35, 36 "更正"
  void ClearPressed();       // "清除"
  void CasePressed();        // "大/小寫"
  void MakeCurrent(int row);
  void ComboChosen(int row, int index);  // selection change (row 0: ReloadAccountList)
  void EditChanged(int row, const std::u16string& text);
  KeyVerdict FilterKey(const KeyInput& input);
  // Ctrl+V on a free-text row: the part of the clipboard text that fits.
  std::u16string PasteAllowance(const std::u16string& clipboard) const;
  // One timer tick; true when the countdown ran out (message shown,
  // cancelled).
  bool Tick(int timerId = kCountdownTimerId);
  // OnOK. Ok when the dialog closes with its results, Open when a PIN
  // check failed, Failed when the results could not be enciphered.
  DialogEnd Confirm();
  void Cancel();
  // Re-evaluates the OK button.
  void EvaluateOk(int triggerRow = -1, OkTrigger trigger = OkTrigger::None);

  // --- state the view draws -------------------------------------------
  const FormDescription& form() const { return form_; }
  int rowCount() const { return static_cast<int>(form_.rows.size()); }
  const RowControls& row(int n) const { return rows_[static_cast<size_t>(n)]; }
  int currentRow() const { return current_; }
  char16_t currentType() const;
  LayoutPlan layout() const;
  bool okEnabled() const { return okEnabled_; }
  int32_t secondsLeft() const { return secondsLeft_; }
  bool timerRunning() const { return timerRunning_; }
  const std::vector<std::u16string>& keyCaptions() const { return captions_; }
  const Keypad& keypad() const { return keypad_; }
  int32_t textRowMaximum(int row) const;
  std::u16string captionText() const;
  std::u16string titleText() const;
  std::u16string timeOutText() const;
  std::u16string outMsgText() const;
  std::u16string confirmText() const;
  std::u16string cancelText() const;
  // Screen placement: offsets limited to 10, in fifteenths of the desktop.
  int placedLeft(int desktopWidth) const;
  int placedTop(int desktopHeight) const;
  DialogEnd end() const { return end_; }
  void MarkEnded() { end_ = DialogEnd::Ended; }

  // --- results after OK -----------------------------------------------
  const SecureChars& resultText() const { return result_; }
  const std::vector<uint8_t>& encResult() const { return keypad_.encResult(); }
  const std::u16string& encPwd() const { return password_; }
  const std::u16string& chosenReader() const { return chosenReader_; }
  // Zeroes the results once the command has copied them.
  void WipeResults();

 private:
  int ResolveLists();
  int ResolveRowList(size_t n);
  void ChooseAccountReader();
  void ReloadAccountList();
  void ReadAccountsWithRetries(const std::u16string& reader, std::u16string& text, bool selectFirst);
  int DecipherSession(const std::u16string& text, std::u16string& plain);
  void FillRowList(size_t n, const std::u16string& list, int index);
  int ApplyRowDefaults();
  std::u16string ChosenItem(size_t n);
  void ShowField(size_t n);
  int32_t VerifyChipPin(const SecureChars& pin);
  DialogEnd FailConfirm();
  void StopTimer();

  crypto::CryptoContext& crypto_;
  CDataProcess& log_;
  DialogCard* card_;
  const std::u16string* formText_;
  const std::u16string* sessionKeyHash_;
  const std::u16string* sessionKey_;

  FormDescription form_;
  Keypad keypad_;
  std::vector<std::u16string> captions_;
  std::array<EntryStore, kTotalRows + 1> stores_;
  std::array<RowControls, kTotalRows> rows_;
  std::u16string readerList_;   // chip mode, row 0
  std::u16string accountList_;  // chip mode, row 1
  int current_ = -1;
  int highlighted_ = -1;
  bool okEnabled_ = false;
  int32_t secondsLeft_ = kDefaultTimeOutSeconds;
  int ticks_ = 0;
  bool timerRunning_ = false;
  DialogEnd end_ = DialogEnd::Open;

  SecureChars result_;
  SecureChars clearData_;
  std::u16string password_;
  std::u16string chosenReader_;
};

}  // namespace zk::ui
