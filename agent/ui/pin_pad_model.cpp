#include "ui/pin_pad_model.h"

#include "base/secure_text.h"

#include <algorithm>

#include "base/message_box.h"
#include "base/text.h"
#include "crypto/key_table.h"

namespace zk::ui {
namespace {

constexpr std::u16string_view kDefaultCaption = u"歡迎蒞臨Norvale銀行網路銀行";
constexpr std::u16string_view kDefaultTitle = u"Static";
constexpr std::u16string_view kDefaultOutMsg = u"秒後取消交易";
constexpr std::u16string_view kDefaultConfirm = u"確定 / Confirm";
constexpr std::u16string_view kDefaultCancel = u"取消  / Cancel";
constexpr std::u16string_view kKeypadPrompt = u"請使用動態鍵盤輸入";

constexpr std::u16string_view kNoForm = u"請確認正確XML資料";
constexpr std::u16string_view kNoReaders = u"無法獲取讀卡機名稱";
constexpr std::u16string_view kNoListData = u"無XML下拉選單資料";
constexpr std::u16string_view kListDecipherFailed = u"獲取XML下拉選單資料失敗";
constexpr std::u16string_view kTimeOut = u"交易時間逾時，請重新執行交易 !";
constexpr std::u16string_view kCardReadFailed = u"讀取卡片失敗，請檢查卡片是否正確放入讀卡機中! 0x4001404";
constexpr std::u16string_view kPinBlocked = u"卡片密碼輸入錯誤已達三次，請洽各分行辦理卡片解除鎖定";

constexpr int32_t kReaderNotConnected = rc::kReaderUnavailable;

void Show(std::u16string_view text) { CurrentMessageBoxes().ShowMessage(std::u16string(text)); }

std::u16string PlaceCardMessage(const std::u16string& reader) { return u"請將卡片正確置於" + reader + u"讀卡機"; }

// Only an absent value takes the fallback; an empty string given by the form is kept and shown as
// empty.
std::u16string Or(const std::optional<std::u16string>& value, std::u16string_view fallback) {
  return value ? *value : std::u16string(fallback);
}

// Judges the low byte of the unit alone, so the high byte has no say in the answer.
bool IsDigit8(char16_t c) {
  auto low = static_cast<uint8_t>(c & 0xFF);
  return low >= '0' && low <= '9';
}

bool IsAlnum8(char16_t c) {
  auto low = static_cast<uint8_t>(c & 0xFF);
  return IsDigit8(c) || (low >= 'A' && low <= 'Z') || (low >= 'a' && low <= 'z');
}

// The limit counts everything already in out, not just this text. With one unit of room left,
// appending ";;" adds a single ';' and drops the other without any report.
void Append(SecureChars& out, std::u16string_view text, size_t limit) {
  for (char16_t c : text) {
    if (out.size() >= limit) return;
    out.push_back(c);
  }
}

void AppendSecure(SecureChars& out, const SecureChars& text, size_t limit) {
  for (char16_t c : text) {
    if (out.size() >= limit) return;
    out.push_back(c);
  }
}

void WipeString(std::u16string& s) { WipeContainer(s); }

}  // namespace

// Turns the row count and the current row's type into what the view shows. One row pitch is hidden
// even when the form uses every row: a full form gives 1, a form two rows short gives 3. A type
// that matches none of the branches, such as u'\0' for no current row, keeps the key lines
// LayoutPlan starts with.
LayoutPlan PlanLayout(int rowCount, char16_t rowType, bool readOnly) {
  LayoutPlan plan;
  plan.hiddenRowPitches = (kTotalRows - std::clamp(rowCount, 0, kTotalRows)) + 1;
  plan.hiddenMessageLines = 2;
  if (rowType == kRowAlnum || rowType == kRowPassword) {
    plan.keyLines = 3;
  } else if (rowType == kRowDigits || rowType == kRowPin || rowType == kRowPin5 || rowType == kRowDigitsMasked) {
    plan.keyLines = 1;
    plan.lettersVisible = false;
  } else if (rowType == kRowList || rowType == kRowText) {
    plan.keyLines = 0;
  }
  // A read-only keypad row takes no input, so its key lines go, and the next step then hides
  // digits and letters with them. The prompt is withheld for the same reason.
  if (IsKeypadRow(rowType) && readOnly) plan.keyLines = 0;
  if (plan.keyLines == 0) plan.digitsVisible = plan.lettersVisible = false;
  if (IsKeypadRow(rowType) && !readOnly) plan.prompt = std::u16string(kKeypadPrompt);
  return plan;
}

// The form text, key hash and key are held as pointers, so the caller's strings must outlive the
// model. card may be null; the methods that use it check first and treat null as a reader that
// does not answer.
PinPadModel::PinPadModel(crypto::CryptoContext& crypto, CDataProcess& log, DialogCard* card, const std::u16string* form,
                         const std::u16string* sessionKeyHash, const std::u16string* sessionKey)
    : crypto_(crypto),
      log_(log),
      card_(card),
      formText_(form),
      sessionKeyHash_(sessionKeyHash),
      sessionKey_(sessionKey),
      keypad_(crypto) {}

// Edit texts and results can hold what the customer entered, so they are overwritten before their
// memory is released.
PinPadModel::~PinPadModel() {
  for (auto& r : rows_) WipeString(r.editText);
  WipeResults();
}

// Gives u'\0' when no row is current, which spares layout, FilterKey and PasteAllowance a range
// check of their own.
char16_t PinPadModel::currentType() const {
  return current_ >= 0 && current_ < rowCount() ? form_.rows[static_cast<size_t>(current_)].type : u'\0';
}

LayoutPlan PinPadModel::layout() const {
  bool readOnly = current_ >= 0 && current_ < rowCount() && form_.rows[static_cast<size_t>(current_)].readOnly == 1;
  return PlanLayout(rowCount(), currentType(), readOnly);
}

std::u16string PinPadModel::captionText() const { return Or(form_.caption, kDefaultCaption); }
std::u16string PinPadModel::titleText() const { return Or(form_.title, kDefaultTitle); }
std::u16string PinPadModel::timeOutText() const {
  return form_.timeOutText ? *form_.timeOutText : WidenBytes(std::to_string(kDefaultTimeOutSeconds));
}
std::u16string PinPadModel::outMsgText() const { return Or(form_.outMsg, kDefaultOutMsg); }
std::u16string PinPadModel::confirmText() const { return Or(form_.confirm, kDefaultConfirm); }
std::u16string PinPadModel::cancelText() const { return Or(form_.cancel, kDefaultCancel); }

// The offset counts fifteenths of the desktop: width 1920 with offset 3 gives 1920 * 3 / 15 = 384.
// Multiplying before dividing keeps the precision: 1000 * 10 / 15 is 666, whereas 1000 / 15 * 10
// would be 660. Only the upper end of the offset is bounded here.
int PinPadModel::placedLeft(int desktopWidth) const { return desktopWidth * std::min(form_.xOffset, kMaxOffset) / 15; }
int PinPadModel::placedTop(int desktopHeight) const { return desktopHeight * std::min(form_.yOffset, kMaxOffset) / 15; }

// A maxLen of zero or below means the form set no maximum and selects the default. Either value is
// then held to kMaxTextRowUnits, the same bound Confirm applies to the text.
int32_t PinPadModel::textRowMaximum(int row) const {
  int32_t len = form_.rows[static_cast<size_t>(row)].maxLen;
  return std::min<int32_t>(len > 0 ? len : kTextRowDefaultMaximum, static_cast<int32_t>(kMaxTextRowUnits));
}

// Returns 0 with the dialog ready, or -1 after Cancel has wiped the state and ended it. The order
// matters: lists and defaults need the parsed form, defaults are typed into stores that must
// already be cleared, and OK can be judged only once the defaults are in.
int PinPadModel::Start() {
  log_.LogNarrow("  [BHOCommon]");
  // highlighted_ must not keep an old row, or MakeCurrent(0) below could take row 0 as already
  // highlighted and return early.
  current_ = highlighted_ = -1;
  if (int rc = ReadFormDescription(formText_, form_); rc != 0) {
    if (rc != -1 || !formText_ || formText_->empty()) Show(kNoForm);
    Cancel();
    return -1;
  }
  for (size_t n = 0; n < form_.rows.size(); ++n) rows_[n].comboEnabled = !form_.rows[n].listDisabled;
  if (ResolveLists() != 0) {
    Cancel();
    return -1;
  }
  log_.LogNarrow("    GenRandomAuth");
  // The mapping table is built only if Prepare succeeded, because || stops at the first failure.
  if (keypad_.Prepare() != 0 || keypad_.GenEncMappingTable(sessionKeyHash_, sessionKey_, log_) != 0) {
    Cancel();
    return -1;
  }
  log_.LogNarrow("    SetKeyButtonAuthen");
  captions_ = keypad_.SealedCaptions();
  // Rows beyond the form's own get no control. A type that is neither keypad, list nor text shows
  // both the edit and the secure field, since both conditions include it.
  for (size_t n = 0; n < kTotalRows; ++n) {
    RowControls& r = rows_[n];
    if (n >= form_.rows.size()) {
      r.comboVisible = r.editVisible = r.secureVisible = false;
      continue;
    }
    char16_t type = form_.rows[n].type;
    r.comboVisible = type == kRowList;
    r.editVisible = type == kRowText || (!IsKeypadRow(type) && type != kRowList);
    r.secureVisible = IsKeypadRow(type) || (type != kRowList && type != kRowText);
  }
  for (auto& store : stores_) keypad_.ClearStore(store);
  log_.LogNarrow("    SetInputFieldAuthen");
  okEnabled_ = false;
  for (auto& r : rows_) r.field = FieldText{};
  if (ApplyRowDefaults() != 0) {
    Cancel();
    return -1;
  }
  EvaluateOk();
  log_.LogNarrow("    SetDefaultValue");
  MakeCurrent(0);
  ticks_ = 0;
  // The countdown runs on the form's number, while timeOutText is a separate field, so changing
  // one does not change the other.
  secondsLeft_ = form_.timeOut ? *form_.timeOut : kDefaultTimeOutSeconds;
  timerRunning_ = true;
  log_.LogNarrow("    SetTimer");
  return 0;
}

// Returns 0 on success. The keys object is not read by name, but it lives until the return and so
// spans the decipher call. Callers wipe plain on failure too, as it may already be partly filled.
int PinPadModel::DecipherSession(const std::u16string& text, std::u16string& plain) {
  crypto::LoadedKeys keys(crypto_);
  int32_t length = static_cast<int32_t>(text.size());
  return crypto::SessionDecipherField(crypto_, plain, sessionKeyHash_, sessionKey_, length, &text);
}

// Rows must be resolved in ascending order: on a chip form, row 1 finds its accounts through the
// reader names that row 0 has just stored, and may then move row 0's selection.
int PinPadModel::ResolveLists() {
  for (size_t n = 0; n < form_.rows.size(); ++n)
    if (form_.rows[n].type == kRowList && ResolveRowList(n) != 0) return -1;
  return 0;
}

// Finds the row's list text, deciphers it where needed and fills the combo. With chipFlag 1, row 0
// gets the reader names and row 1 the accounts of a reader; with a flag other than 0 or 1, row 0's
// text is emptied; otherwise the form's own text is used. An empty plain list only disables the
// combo, while a missing or undecipherable enciphered list returns -1 and ends Start.
int PinPadModel::ResolveRowList(size_t n) {
  FormRow& row = form_.rows[n];
  bool chip = form_.chipFlag == 1;
  if (chip && n == 0) {
    std::u16string list;
    int count = 0;
    if (!card_ || card_->ListReaders(list, count) != 0) {
      Show(kNoReaders);
      rows_[0].comboEnabled = false;
      return -1;
    }
    row.listText = list.substr(0, kMaxListUnits);
  } else if (chip && n == 1) {
    ChooseAccountReader();
  } else if (form_.chipFlag != 0 && form_.chipFlag != 1 && n == 0) {
    row.listText.clear();
  }
  std::u16string plain;
  const std::u16string* list = &row.listText;
  // The reader names come from the card interface as plain text, so row 0 of a chip form skips
  // deciphering even when the form marks it enciphered. ChosenItem makes the same exception and
  // must stay in step.
  if (row.enciphered() && !(chip && n == 0)) {
    if (row.listText.empty()) {
      Show(kNoListData);
      rows_[n].comboEnabled = false;
      return -1;
    }
    // A length that is not a multiple of 16 is refused before any key is used: 48 units go on to
    // deciphering, 40 do not.
    if (row.listText.size() % 16 != 0 || DecipherSession(row.listText, plain) != 0) {
      WipeString(plain);
      Show(kListDecipherFailed);
      rows_[n].comboEnabled = false;
      return -1;
    }
    list = &plain;
  }
  if (list->empty()) {
    rows_[n].comboEnabled = false;
  } else {
    FillRowList(n, *list, row.defaultIndex);
  }
  WipeString(plain);
  return 0;
}

// Appends to comboItems, so a caller that refills a row must clear it first, as ReloadAccountList
// does. A list of one unit or none leaves the row as it was. An index outside the items selects
// nothing: with three items, 2 selects the last and 3 becomes -1.
void PinPadModel::FillRowList(size_t n, const std::u16string& list, int index) {
  if (list.size() <= 1) return;
  RowControls& r = rows_[n];
  for (auto& item : ListItems(EndWithDoubleSeparator(list), kComboItemUnits)) r.comboItems.push_back(std::move(item));
  r.comboSelected = index >= 0 && static_cast<size_t>(index) < r.comboItems.size() ? index : -1;
}

// Makes up to three attempts and asks for the card to be placed after the first and the second.
// When the third fails too, the request itself becomes the list text, so the account combo shows
// it as its item. A null card counts as a failed attempt, so both requests still appear.
void PinPadModel::ReadAccountsWithRetries(const std::u16string& reader, std::u16string& text, bool) {
  int home = 0;
  text.clear();
  if (card_ && card_->ListAccounts(reader, text, home) == 0) return;
  Show(PlaceCardMessage(reader));
  text.clear();
  if (card_ && card_->ListAccounts(reader, text, home) == 0) return;
  text.clear();
  Show(PlaceCardMessage(reader));
  if (card_ && card_->ListAccounts(reader, text, home) == 0) return;
  text = PlaceCardMessage(reader);
}

// Tries each reader and settles on the first that answers with home == 1, or else on the last one
// that answered at all. If readers 0 and 2 answer without that mark, 2 is chosen; if reader 0
// reports it, the search stops there. Form row 1 must exist, which holds because the only call is
// made while resolving it.
void PinPadModel::ChooseAccountReader() {
  FormRow& row1 = form_.rows[1];
  const std::u16string& readers = form_.rows[0].listText;
  // The closing separator is added if missing, so "A;B" is split as "A;B;". Positions in names
  // then serve as row 0's combo indexes below.
  auto names = ListItems(readers.empty() || readers.back() != u';' ? readers + u";" : readers, kComboItemUnits);
  int chosen = -1;
  int32_t rc = 0;
  for (size_t i = 0; i < names.size() && card_; ++i) {
    std::u16string text;
    int home = 0;
    rc = card_->ListAccounts(names[i], text, home);
    row1.defaultIndex = 0;
    if (rc == 0) {
      chosen = static_cast<int>(i);
      if (home == 1) break;
    }
  }
  log_.Logf("    ListEF1001Account, rc=0x%x", static_cast<unsigned>(rc));
  std::u16string first = names.empty() ? std::u16string() : names[0];
  // No reader answered, so the customer is asked to place the card in the first one; row 0's
  // selection stays unchanged.
  if (chosen < 0) {
    ReadAccountsWithRetries(first, row1.listText, true);
    row1.defaultIndex = 0;
    return;
  }
  int home = 0;
  row1.listText.clear();
  // The loop dropped the texts it read, so the chosen reader is asked once more for its accounts.
  if (card_->ListAccounts(names[static_cast<size_t>(chosen)], row1.listText, home) != 0) row1.listText.clear();
  form_.rows[0].defaultIndex = chosen;
  // Row 0's combo was filled before the reader was chosen, so its selection is moved here as well
  // as the form's default index.
  if (!rows_[0].comboItems.empty()) rows_[0].comboSelected = chosen;
}

// Reads the accounts again for the reader now selected in row 0. The form's list text and the
// combo items are replaced together because ChosenItem later splits the list text by the combo's
// index. On other forms this only makes row 0 current.
void PinPadModel::ReloadAccountList() {
  if (form_.chipFlag == 1 && form_.rows.size() > 1) {
    std::u16string reader = ChosenItem(0);
    ReadAccountsWithRetries(reader, form_.rows[1].listText, true);
    rows_[1].comboItems.clear();
    rows_[1].comboSelected = -1;
    FillRowList(1, form_.rows[1].listText, 0);
    rows_[1].comboEnabled = !rows_[1].comboItems.empty();
  }
  MakeCurrent(0);
}

// List rows are skipped because their default is an index, already applied by FillRowList. An
// enciphered default is deciphered first, and the digit and alphanumeric types are checked before
// anything is stored. The first bad default stops the form with a message that counts rows from 1,
// so index 0 is reported as item 1.
int PinPadModel::ApplyRowDefaults() {
  for (size_t n = 0; n < form_.rows.size(); ++n) {
    const FormRow& row = form_.rows[n];
    if (row.type == kRowList || row.defaultText.empty()) continue;
    std::u16string plain;
    bool ok = true;
    if (row.enciphered()) {
      ok = row.defaultText.size() % 16 == 0 && DecipherSession(row.defaultText, plain) == 0;
    } else {
      plain = row.defaultText;
    }
    if (ok && row.type == kRowDigits) ok = std::all_of(plain.begin(), plain.end(), IsDigit8);
    if (ok && row.type == kRowAlnum) ok = std::all_of(plain.begin(), plain.end(), IsAlnum8);
    if (!ok) {
      WipeString(plain);
      Show(u"第" + WidenBytes(std::to_string(n + 1)) + u"項之預設值錯誤");
      return -1;
    }
    if (IsKeypadRow(row.type)) {
      keypad_.ClearStore(stores_[n]);
      // Defaults enter the store one character at a time under the row's maxLen, the same limit
      // that key presses get, so Confirm recovers both alike.
      for (char16_t c : plain) keypad_.AppendCharacter(stores_[n], c, row.maxLen);
      ShowField(n);
    } else {
      rows_[n].editText = plain.substr(0, static_cast<size_t>(textRowMaximum(static_cast<int>(n))));
    }
    WipeString(plain);
  }
  return 0;
}

void PinPadModel::ShowField(size_t n) { rows_[n].field = keypad_.ShowEntry(stores_[n], form_.rows[n].type); }

// Ignored unless the current row is a keypad row that can be written. The field is drawn again
// only when the keypad reports that it took the key, while OK is judged either way.
void PinPadModel::KeyPressed(int key) {
  if (end_ != DialogEnd::Open || current_ < 0 || current_ >= rowCount()) return;
  const FormRow& row = form_.rows[static_cast<size_t>(current_)];
  if (!IsKeypadRow(row.type) || row.readOnly == 1) return;
  if (keypad_.KeyPress(stores_[static_cast<size_t>(current_)], key, row.maxLen))
    ShowField(static_cast<size_t>(current_));
  EvaluateOk();
}

void PinPadModel::ClearPressed() {
  if (end_ != DialogEnd::Open || current_ < 0 || current_ >= rowCount()) return;
  auto n = static_cast<size_t>(current_);
  if (!IsKeypadRow(form_.rows[n].type) || form_.rows[n].readOnly == 1) return;
  keypad_.ClearStore(stores_[n]);
  rows_[n].field = FieldText{};
  // The mode has to be set after the field is replaced by an empty one, which would otherwise
  // discard it.
  rows_[n].field.mode = kDrawCleared;
  rows_[n].fieldBackground = kCurrentRowBackground;
  EvaluateOk();
}

void PinPadModel::CasePressed() {
  if (end_ != DialogEnd::Open) return;
  keypad_.FlipCase();
  // captions_ holds what the keypad last handed out, so it must be fetched again after the flip or
  // the keys would keep their former case.
  captions_ = keypad_.SealedCaptions();
}

// current_ follows each valid row, but highlighted_ follows keypad rows only. Going from keypad
// row 2 to text row 3 restores row 2's background and sets highlighted_ to -1; returning to row 2
// colours it again. An index out of range changes nothing.
void PinPadModel::MakeCurrent(int row) {
  if (row < 0 || row >= rowCount()) return;
  current_ = row;
  char16_t type = form_.rows[static_cast<size_t>(row)].type;
  if (IsKeypadRow(type)) {
    if (row == highlighted_) return;
    rows_[static_cast<size_t>(row)].fieldBackground = kCurrentRowBackground;
  }
  if (highlighted_ >= 0 && highlighted_ != row)
    rows_[static_cast<size_t>(highlighted_)].fieldBackground = kRowBackground;
  highlighted_ = IsKeypadRow(type) ? row : -1;
}

void PinPadModel::ComboChosen(int row, int index) {
  if (row < 0 || row >= rowCount()) return;
  RowControls& r = rows_[static_cast<size_t>(row)];
  // The selection must be stored before the reload, which asks ChosenItem(0) for the reader and so
  // depends on it.
  r.comboSelected = index >= 0 && static_cast<size_t>(index) < r.comboItems.size() ? index : -1;
  if (row == 0) ReloadAccountList();
}

void PinPadModel::EditChanged(int row, const std::u16string& text) {
  if (row < 0 || row >= rowCount()) return;
  // The previous text is overwritten before the new one takes its place, so no old entry is left
  // behind in the string.
  WipeString(rows_[static_cast<size_t>(row)].editText);
  rows_[static_cast<size_t>(row)].editText = text.substr(0, static_cast<size_t>(textRowMaximum(row)));
  EvaluateOk();
}

// OK needs each keypad and text row to reach its minLen; list rows never hold it back. The loop
// stops at the first row that is too short.
void PinPadModel::EvaluateOk(int triggerRow, OkTrigger trigger) {
  bool ok = true;
  for (int n = 0; n < rowCount() && ok; ++n) {
    const FormRow& row = form_.rows[static_cast<size_t>(n)];
    if (IsKeypadRow(row.type)) {
      ok = stores_[static_cast<size_t>(n)].count >= row.minLen;
    } else if (row.type == kRowText) {
      // The triggering row counts with the text its key leaves: one more
      // character, one fewer, or (a key that changes nothing) the text as
      // it stands. A key that changes the text is judged again on the
      // edit's update.
      auto length = static_cast<int32_t>(rows_[static_cast<size_t>(n)].editText.size());
      // FilterKey runs before the edit changes, so the text here is still the old one. With minLen
      // 4 and three characters present, a typed character counts as 4 and enables OK, while
      // Backspace at four counts as 3 and disables it.
      if (n == triggerRow && trigger == OkTrigger::Character) ++length;
      if (n == triggerRow && (trigger == OkTrigger::Backspace || trigger == OkTrigger::Delete)) --length;
      ok = length >= row.minLen;
    }
  }
  okEnabled_ = ok;
}

// Decides what happens to a computer key before a widget sees it. Enter is swallowed both as a
// key-down and as a character, so it cannot confirm the form, and Escape cancels whichever row is
// current. The kind must be tested along with the number, because 46 is Delete as a key-down but a
// full stop as a character.
KeyVerdict PinPadModel::FilterKey(const KeyInput& input) {
  if (input.kind == KeyInput::KeyDown && input.key == 13) return KeyVerdict::Swallow;
  if (input.kind == KeyInput::Character && input.ch == 13) return KeyVerdict::Swallow;
  if (input.kind == KeyInput::KeyDown && input.key == 27) return KeyVerdict::Cancel;
  bool textRow = currentType() == kRowText;
  if (input.kind == KeyInput::KeyDown) {
    if (input.key == 46 && current_ >= 0) {
      if (textRow) {
        // Delete at the end of the text removes nothing.
        auto length = static_cast<int>(rows_[static_cast<size_t>(current_)].editText.size());
        EvaluateOk(current_, input.caret < length ? OkTrigger::Delete : OkTrigger::None);
        return KeyVerdict::Pass;
      }
      return KeyVerdict::Swallow;
    }
    // Ctrl+V is let through only on a text row; elsewhere pasting would bypass the keypad.
    if (input.key == 'V' && input.ctrl) return textRow ? KeyVerdict::Pass : KeyVerdict::Swallow;
    return KeyVerdict::Pass;
  }
  if (current_ < 0) return input.ch >= u'0' && input.ch <= u'9' ? KeyVerdict::Pass : KeyVerdict::Swallow;
  if (!textRow) return KeyVerdict::Swallow;  // keypad rows take no computer keyboard
  bool backspace = input.ch == 8;
  auto length = static_cast<int32_t>(rows_[static_cast<size_t>(current_)].editText.size());
  // Backspace passes even when the row is full, or a full row could not be corrected. With a
  // maximum of 10 and ten characters present, a further character is swallowed.
  bool passes = backspace || length < textRowMaximum(current_);
  // Backspace at the start and a character swallowed by a full row change
  // nothing.
  OkTrigger trigger = backspace ? (input.caret > 0 ? OkTrigger::Backspace : OkTrigger::None)
                      : passes  ? OkTrigger::Character
                                : OkTrigger::None;
  EvaluateOk(current_, trigger);
  return passes ? KeyVerdict::Pass : KeyVerdict::Swallow;
}

// Returns the part of the clipboard that still fits: with a maximum of 20 and 15 characters
// present, the first 5 units. Rows that are not text rows get an empty string, and a single paste
// never exceeds 511 units.
std::u16string PinPadModel::PasteAllowance(const std::u16string& clipboard) const {
  if (currentType() != kRowText) return {};
  auto length = static_cast<int32_t>(rows_[static_cast<size_t>(current_)].editText.size());
  int32_t room = std::max<int32_t>(0, textRowMaximum(current_) - length);
  return clipboard.substr(0, std::min<size_t>(static_cast<size_t>(room), 511));
}

// Returns true only for the tick that ends the dialog. A second is taken off after every
// kTicksPerSecond ticks, but the remaining time is tested on each one, so a form with a timeout of
// 0 expires at the first tick.
bool PinPadModel::Tick(int timerId) {
  if (timerId != kCountdownTimerId || !timerRunning_ || end_ != DialogEnd::Open) return false;
  ++ticks_;
  if (ticks_ % kTicksPerSecond == 0) --secondsLeft_;
  if (secondsLeft_ > 0) return false;
  // The timer is stopped before the message is shown, so a tick that arrives while the message is
  // open returns at the first check instead of showing it again.
  StopTimer();
  Show(kTimeOut);
  Cancel();
  return true;
}

void PinPadModel::StopTimer() { timerRunning_ = false; }

// Splits the list text again, deciphering it when needed, and picks the item at the combo's index.
// The split must give the same order as FillRowList, or the index would name another item. Returns
// an empty string when nothing is selected or deciphering fails.
std::u16string PinPadModel::ChosenItem(size_t n) {
  const FormRow& row = form_.rows[n];
  int index = rows_[n].comboSelected;
  std::u16string plain;
  const std::u16string* list = &row.listText;
  if (row.enciphered() && !(form_.chipFlag == 1 && n == 0)) {
    if (row.listText.size() % 16 != 0 || DecipherSession(row.listText, plain) != 0) {
      WipeString(plain);
      Show(kListDecipherFailed);
      return {};
    }
    list = &plain;
  }
  auto items = ListItems(EndWithDoubleSeparator(*list), kChosenItemUnits);
  WipeString(plain);
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return {};
  return items[static_cast<size_t>(index)];
}

// Uses the reader that Confirm noted from row 0, so the reader row must be handled before the PIN
// row. A null card gives the same code as an unavailable reader and leads to the same message.
int32_t PinPadModel::VerifyChipPin(const SecureChars& pin) {
  int32_t rc = card_ ? card_->VerifyPin(pin, chosenReader_) : kReaderNotConnected;
  log_.Logf("    OnOK-VerifyPin,rc=0x%x", static_cast<unsigned>(rc));
  return rc;
}

// Walks the rows in order and returns Ok, Failed, or Open when the card rejected the PIN and the
// dialog stays up. Each handled row adds its value and ";;" to the result, so a list item "A" and
// digits "123" give "A;;123;;". A masked row adds only the separator, which keeps the positions of
// the rows after it.
DialogEnd PinPadModel::Confirm() {
  if (end_ != DialogEnd::Open) return end_;
  // A retry after a rejected PIN must start empty, or the rows would be added to the earlier
  // attempt's output.
  WipeChars(result_);
  WipeChars(clearData_);
  WipeString(password_);
  bool chip = form_.chipFlag == 1;
  for (size_t n = 0; n < form_.rows.size(); ++n) {
    const FormRow& row = form_.rows[n];
    char16_t type = row.type;
    if (type == kRowList) {
      std::u16string item = ChosenItem(n);
      if (chip && n == 0) chosenReader_ = item;
      Append(result_, item, kResultUnits);
      Append(result_, u";;", kResultUnits);
      keypad_.AddRowToClearData(type, static_cast<int>(n), {}, item, clearData_);
    } else if (IsKeypadRow(type)) {
      SecureChars entry = keypad_.RecoverEntry(stores_[n]);
      // Masked rows are secrets: they leave only mapped and enciphered.
      if (!IsMaskedRow(type)) AppendSecure(result_, entry, kResultUnits);
      Append(result_, u";;", kResultUnits);
      keypad_.AddRowToClearData(type, static_cast<int>(n), entry, {}, clearData_);
      if ((type == kRowPin || type == kRowPin5 || type == kRowPassword) && !entry.empty()) {
        int rc = keypad_.EncipherPassword(entry, sessionKeyHash_, sessionKey_, password_);
        log_.Logf(type == kRowPassword ? "    OnOK-GetEncPwd(),rc=0x%x" : "    OnOK-GetEncPwd,rc=0x%x",
                  static_cast<unsigned>(rc));
        if (rc != 0) {
          WipeChars(entry);
          return FailConfirm();
        }
      }
      // Only kRowPin on a chip form is checked by the card; kRowPin5 and kRowPassword are
      // enciphered without this step. On rejection everything gathered so far is wiped, but end_
      // stays Open and the stores are kept, so the customer can correct the entry and confirm
      // again.
      if (type == kRowPin && chip) {
        int32_t rc = VerifyChipPin(entry);
        if (rc != 0) {
          WipeChars(entry);
          WipeChars(result_);
          WipeChars(clearData_);
          WipeString(password_);
          if (rc == kReaderNotConnected) {
            Show(kCardReadFailed);
            // The reader may have changed or lost its card, so the accounts are read again, which
            // can ask for the card to be placed.
            ReloadAccountList();
          } else if ((rc & 0xFFFFFF) == rc::kPinBlocked) {  // 6620: entered wrongly three times
            // The mask drops the top eight bits before comparing, so a code such as 0x04006620 is
            // compared as 0x006620.
            Show(kPinBlocked);
          } else {
            Show(Utf8ToUtf16(StrPrintf("卡片密碼輸入有誤! 0x%x", static_cast<unsigned>(rc))));
          }
          return DialogEnd::Open;
        }
      }
      WipeChars(entry);
    } else if (type == kRowText) {
      std::u16string text = rows_[n].editText.substr(0, kMaxTextRowUnits);
      // The text is cut a second time to the form's own maxLen when one is set; zero or below
      // leaves only the general bound.
      if (row.maxLen > 0 && static_cast<size_t>(row.maxLen) < text.size()) text.resize(static_cast<size_t>(row.maxLen));
      Append(result_, text, kResultUnits);
      Append(result_, u";;", kResultUnits);
      keypad_.AddRowToClearData(type, static_cast<int>(n), {}, text, clearData_);
      WipeString(text);
    }
  }
  log_.Logf("    OnOK-ClearLen=%d", static_cast<int>(clearData_.size()));
  int rc = keypad_.EncipherClearData(clearData_, sessionKeyHash_, sessionKey_);
  log_.Logf("    SessionKeyHash=%s", sessionKeyHash_ ? Utf16ToUtf8(*sessionKeyHash_).c_str() : "");
  log_.Logf("    SessionKey=%s", sessionKey_ ? Utf16ToUtf8(*sessionKey_).c_str() : "");
  log_.Logf("    encrypt mapping, rc=0x%0x", static_cast<unsigned>(rc));
  // The clear data is wiped before rc is looked at, so it is gone on success and on failure alike.
  WipeChars(clearData_);
  if (rc != 0) return FailConfirm();
  StopTimer();
  end_ = DialogEnd::Ok;
  return end_;
}

DialogEnd PinPadModel::FailConfirm() {
  // The keypad has shown its message; nothing of this dialog may leave it
  // as if it had been confirmed.
  Cancel();
  // Cancel has just recorded an ordinary cancellation; replacing it lets the caller tell a failed
  // encipherment from the customer's own choice.
  end_ = DialogEnd::Failed;
  return end_;
}

// Wipes the stores, keypad, captions, texts and results, and stops the countdown. It serves the
// customer's cancellation as well as a failed Start, a timeout and a failed Confirm.
void PinPadModel::Cancel() {
  for (auto& store : stores_) keypad_.ClearStore(store);
  keypad_.Wipe();
  captions_.clear();
  for (auto& r : rows_) {
    WipeString(r.editText);
    r.field = FieldText{};
  }
  WipeResults();
  StopTimer();
  log_.LogNarrow("    OnCancel");
  // The first ending stands: a call after a successful Confirm leaves Ok in place, yet the results
  // have been wiped by then, so they must be taken before it.
  if (end_ == DialogEnd::Open) end_ = DialogEnd::Cancel;
}

void PinPadModel::WipeResults() {
  WipeChars(result_);
  WipeChars(clearData_);
  WipeString(password_);
}

int32_t CheckBhoParameters(const std::u16string* form, const std::u16string* sessionKeyHash,
                           const std::u16string* sessionKey) {
  if (!form || form->empty()) return kBhoNoForm;
  int rows = CountWebNodes(*form);
  if (rows < 1 || rows > kMaxCommandRows) return kBhoBadRowCount;
  if (!sessionKeyHash || sessionKeyHash->size() != 40 || !sessionKey ||
      (sessionKey->size() != 254 && sessionKey->size() != 256))
    return kBhoBadKeyParameters;
  return 0;
}

}  // namespace zk::ui
