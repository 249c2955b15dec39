// PIN-pad dialog benchmark, in process under the offscreen platform: the
// time from a BHOCommon request (form, session key hash and key, as the
// command receives them) to the dialog's first paint, and from a key click
// to the repaint it causes, against a bare QDialog of the same size holding
// one plain button where the key is, in alternating batches. Also the
// process's resident memory with each dialog open against idle.
//
// Two ratios are printed for each measure:
// - strict: the bare side opens the bare dialog straight away, and its
//   button does nothing when clicked;
// - like for like: the bare side receives the same request and does the
//   same request work first (BHOCommon's parameter checks and the PIN-pad
//   model's start-up on the same inputs: form parse, session key check,
//   keypad set-up), then opens the bare dialog, whose button does the same
//   key work as the PIN pad's key (the keypad stores the character
//   enciphered and renews the row's sealed text) and adds a mark to a plain
//   label where the PIN pad shows the row's value, so that the ratios
//   measure what the PIN-pad dialog itself adds.
// Each click is also taken apart: the press and the release (each with
// the key face's paint; the release runs the key's work and the dialog's
// refresh), and the time of every paint the click causes by widget class.
// The exit status follows the two like-for-like ratios (1 when either is
// above the target); the strict ratios are printed for reference.
//   zk_ui_bench [--batches N] [--per-batch N] [--target R]
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "crypto/crypto_context.h"
#include "crypto/sha1_digest.h"
#include "crypto/text_codecs.h"
#include "crypto_test_support.h"
#include "ui/form_description.h"
#include "ui/gui_application.h"
#include "ui/pin_pad.h"
#include "ui/pin_pad_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kForm[] =
    u"<Title>請輸入網路銀行密碼</Title><TimeOut>120</TimeOut>"
    u"<WebNode Name=\"使用者代號\" Type=\"1\" Len=\"10\" minL=\"6\"/>"
    u"<WebNode Name=\"密碼\" Type=\"4\" Len=\"12\" minL=\"6\"/>";

// Resident set size of this process in KiB, from /proc/self/status.
long RssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Follows one open dialog: its first paint (the first paint event of any of
// its widgets), then one click on its key, then the end of the update pass
// that repaints what the click changed, then ends the dialog.
class PaintWatch final : public QObject {
 public:
  // Finds the dialog's key to click once it has painted.
  using KeyOf = QWidget* (*)(QDialog&);

  void Arm(Clock::time_point start, KeyOf keyOf, bool pinPad) {
    start_ = start;
    keyOf_ = keyOf;
    pinPad_ = pinPad;
    state_ = State::kWaitFirstPaint;
    failed_ = false;
  }
  double firstPaintUs() const { return firstPaintUs_; }
  double repaintUs() const { return repaintUs_; }
  // The paints of the last click, in microseconds by widget class, and
  // the time of its press and of its release (paints included).
  const std::map<std::string, double>& clickPaintUs() const { return clickPaintUs_; }
  long rssOpenKib() const { return rssOpenKib_; }
  bool failed() const { return failed_; }
  QSize dialogSize() const { return size_; }
  QRect keyRect() const { return keyRect_; }
  // Where the PIN pad shows the first row's value.
  QRect fieldRect() const { return fieldRect_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (state_ == State::kIdle) return false;
    if (state_ == State::kClicking) return event->type() == QEvent::Paint && TimePaint(watched, event);
    if (event->type() == QEvent::UpdateRequest && state_ == State::kWaitRepaint) return TimeRepaint(watched, event);
    if (event->type() != QEvent::Paint) return false;
    QDialog* dialog = Watched(watched);
    if (!dialog) return false;
    if (state_ == State::kWaitFirstPaint) {
      firstPaintUs_ = Micros(Clock::now() - start_);
      state_ = State::kClicking;
      QTimer::singleShot(0, dialog, [this, dialog] { Click(*dialog); });
    } else if (inUpdate_) {
      sawPaint_ = true;
      return TimePaint(watched, event);
    } else {
      Finish(*dialog);  // painted outside the window's update pass
    }
    return false;
  }

 private:
  enum class State { kIdle, kWaitFirstPaint, kClicking, kWaitRepaint };

  // The dialog this watch follows, when the object belongs to it.
  QDialog* Watched(QObject* object) const {
    auto* widget = qobject_cast<QWidget*>(object);
    auto* dialog = widget ? qobject_cast<QDialog*>(widget->window()) : nullptr;
    if (!dialog || pinPad_ != (qobject_cast<zk::ui::PinPadDialog*>(dialog) != nullptr)) return nullptr;
    return dialog;
  }

  // A paint of one of the dialog's widgets during the click, timed and
  // added to its class's share of the click.
  bool TimePaint(QObject* watched, QEvent* event) {
    if (!Watched(watched)) return false;
    auto start = Clock::now();
    watched->event(event);
    clickPaintUs_[watched->metaObject()->className()] += Micros(Clock::now() - start);
    return true;
  }

  // The window's update pass repaints every dirty widget and flushes: the
  // click's repaint is done when the pass that painted returns.
  bool TimeRepaint(QObject* watched, QEvent* event) {
    QDialog* dialog = Watched(watched);
    if (dialog != watched) return false;
    inUpdate_ = true;
    sawPaint_ = false;
    watched->event(event);
    inUpdate_ = false;
    if (sawPaint_) Finish(*dialog);
    return true;
  }

  void Finish(QDialog& dialog) {
    repaintUs_ = Micros(Clock::now() - clicked_);
    state_ = State::kIdle;
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
  }

  void Click(QDialog& dialog) {
    rssOpenKib_ = RssKib();
    size_ = dialog.size();
    QWidget* key = keyOf_(dialog);
    if (!key) {
      failed_ = true;
      state_ = State::kIdle;
      dialog.reject();
      return;
    }
    keyRect_ = QRect(key->mapTo(&dialog, QPoint(0, 0)), key->size());
    if (auto* field = dialog.findChild<QWidget*>(QStringLiteral("field1003")))
      fieldRect_ = QRect(field->mapTo(&dialog, QPoint(0, 0)), field->size());
    // A click is a press and a release. A button repaints its face at once
    // on each; its work (the clicked signal) comes after the release's
    // repaint and asks for the repaint of what it changed through the
    // window's next update pass. The time runs from the press to the end of
    // that pass, or to the end of the release when nothing more is to be
    // repainted.
    state_ = State::kClicking;
    clickPaintUs_.clear();
    clicked_ = Clock::now();
    QTest::mousePress(key, Qt::LeftButton, {}, key->rect().center());
    Clock::time_point pressed = Clock::now();
    QTest::mouseRelease(key, Qt::LeftButton, {}, key->rect().center());
    Clock::time_point released = Clock::now();
    clickPaintUs_["(press)"] = Micros(pressed - clicked_);
    clickPaintUs_["(release)"] = Micros(released - pressed);
    state_ = State::kWaitRepaint;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    if (state_ == State::kWaitRepaint) Finish(dialog);
  }

  State state_ = State::kIdle;
  Clock::time_point start_;
  Clock::time_point clicked_;
  KeyOf keyOf_ = nullptr;
  bool pinPad_ = false;
  bool failed_ = false;
  bool inUpdate_ = false;
  bool sawPaint_ = false;
  double firstPaintUs_ = 0;
  double repaintUs_ = 0;
  std::map<std::string, double> clickPaintUs_;
  long rssOpenKib_ = 0;
  QSize size_;
  QRect keyRect_;
  QRect fieldRect_;
};

QWidget* FirstVisibleKey(QDialog& dialog) {
  auto* pad = qobject_cast<zk::ui::PinPadDialog*>(&dialog);
  if (!pad) return nullptr;
  for (int k = 0; k < 36; ++k)
    if (pad->key(k)->isVisible()) return pad->key(k);
  return nullptr;
}

QWidget* OnlyButton(QDialog& dialog) { return dialog.findChild<QPushButton*>(); }

struct Samples {
  std::vector<double> firstPaint;
  std::vector<double> repaint;
  std::map<std::string, std::vector<double>> clickPaints;  // by widget class, one value per click
  long rssOpenKib = 0;
};

// Keeps the last click's paints by class; a class the click did not paint counts 0.
void Record(const PaintWatch& watch, Samples& into) {
  size_t clicks = into.repaint.size();
  for (const auto& [name, us] : watch.clickPaintUs()) into.clickPaints[name].resize(clicks - 1, 0.0);
  for (auto& [name, values] : into.clickPaints) {
    auto it = watch.clickPaintUs().find(name);
    values.resize(clicks - 1, 0.0);
    values.push_back(it == watch.clickPaintUs().end() ? 0.0 : it->second);
  }
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)));
  return v[i];
}

bool ReadCount(const char* text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 1 || v > 10000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int batches = 5;
  int perBatch = 5;
  double target = 1.5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool ok = i + 1 < argc;
    if (ok && a == "--batches") {
      ok = ReadCount(argv[++i], batches);
    } else if (ok && a == "--per-batch") {
      ok = ReadCount(argv[++i], perBatch);
    } else if (ok && a == "--target") {
      target = std::strtod(argv[++i], nullptr);
      ok = target > 0;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "usage: zk_ui_bench [--batches N] [--per-batch N] [--target RATIO]\n");
      return 2;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!zk::ui::EnsureGuiApplication()) return 1;

  namespace ct = zk::crypto::test;
  zk::AgentSettings settings = ct::MakeSettings(ct::SharedKeys());
  zk::crypto::CryptoContext crypto(settings);
  zk::CDataProcess log;
  std::vector<uint8_t> sessionKey = ct::RandomBytes(16);
  const std::u16string keyText = zk::crypto::Hex_EncodeWide(ct::OsslEncrypt(ct::SharedKeys().agent.get(), sessionKey));
  zk::crypto::Sha1Digest digest{};
  zk::crypto::SHA1_Digest(sessionKey, digest);
  const std::u16string hashText = zk::crypto::Hex_EncodeWide(digest);
  const std::u16string form = kForm;

  PaintWatch watch;
  qApp->installEventFilter(&watch);

  QSize size;
  QRect keyRect;
  QRect fieldRect;
  auto runPinPad = [&](Samples* into) {
    zk::ui::PinPadEnvironment env{crypto, log, nullptr, nullptr, {}};
    zk::ui::PinPadOutputs out;
    watch.Arm(Clock::now(), FirstVisibleKey, true);
    zk::ui::BHOCommon(env, &form, &hashText, &keyText, out);
    if (watch.failed()) return false;
    size = watch.dialogSize();
    keyRect = watch.keyRect();
    fieldRect = watch.fieldRect();
    if (into) {
      into->firstPaint.push_back(watch.firstPaintUs());
      into->repaint.push_back(watch.repaintUs());
      into->rssOpenKib = std::max(into->rssOpenKib, watch.rssOpenKib());
      Record(watch, *into);
    }
    return true;
  };
  // The bare dialog, opened straight away or (withRequest) after the same
  // request work that BHOCommon does before its dialog.
  auto runBare = [&](Samples* into, bool withRequest) {
    watch.Arm(Clock::now(), OnlyButton, false);
    std::optional<zk::ui::PinPadModel> model;
    if (withRequest) {
      int rows = zk::ui::CountWebNodes(form);
      if (form.empty() || rows < 1 || rows > zk::ui::kMaxCommandRows || hashText.size() != 40 ||
          (keyText.size() != 254 && keyText.size() != 256) || !zk::ui::EnsureGuiApplication())
        return false;
      model.emplace(crypto, log, nullptr, &form, &hashText, &keyText);
      if (model->Start() != 0) return false;
    }
    {
      QDialog dialog;
      dialog.resize(size);
      auto* button = new QPushButton(QStringLiteral("1"), &dialog);
      button->setGeometry(keyRect);
      if (model) {
        // The same key work as the PIN pad's first key: the first row's
        // entry gains the character and its sealed text is renewed; and,
        // as any PIN pad shows it, the row's value field gains its mark.
        auto* field = new QLabel(&dialog);
        field->setGeometry(fieldRect);
        model->MakeCurrent(0);
        QObject::connect(button, &QPushButton::clicked, [&model, field] {
          model->KeyPressed(0);
          field->setText(field->text() + QLatin1Char('*'));
        });
      }
      dialog.exec();
    }
    if (model) model->Cancel();  // as the PIN pad's reject does
    if (watch.failed()) return false;
    if (into) {
      into->firstPaint.push_back(watch.firstPaintUs());
      into->repaint.push_back(watch.repaintUs());
      into->rssOpenKib = std::max(into->rssOpenKib, watch.rssOpenKib());
      Record(watch, *into);
    }
    return true;
  };

  // Idle: the application and the crypto context exist, no dialog opened yet.
  QApplication::processEvents();
  const long idleKib = RssKib();

  // Warm-up: fonts, styles and the first allocations of both kinds, the
  // bare dialog first so that each first opening shows what it adds.
  size = QSize(zk::ui::pin_pad_geometry::kWidth, zk::ui::pin_pad_geometry::kResourceHeight);
  keyRect = QRect(zk::ui::pin_pad_geometry::kMargin, size.height() / 2, 60, zk::ui::pin_pad_geometry::kKeyHeight);
  fieldRect = QRect(zk::ui::pin_pad_geometry::kMargin, 40, 300, zk::ui::pin_pad_geometry::kKeyHeight);
  Samples firstBare;
  Samples firstPad;
  for (int i = 0; i < 2; ++i) {
    if (!runBare(i == 0 ? &firstBare : nullptr, false) || !runPinPad(i == 0 ? &firstPad : nullptr) ||
        !runBare(nullptr, true)) {
      std::fprintf(stderr, "ui: no PIN-pad key to click was visible\n");
      return 1;
    }
  }

  // Where the PIN pad's time goes before it shows: the model's start-up
  // (form parse, session key check) and building the widgets; and the
  // model's share of a key click (the keypad's entry and its sealed text).
  std::vector<double> startUs;
  std::vector<double> buildUs;
  std::vector<double> keyUs;
  for (int i = 0; i < batches * perBatch; ++i) {
    Clock::time_point t0 = Clock::now();
    zk::ui::PinPadModel model(crypto, log, nullptr, &form, &hashText, &keyText);
    if (model.Start() != 0) return 1;
    Clock::time_point t1 = Clock::now();
    { zk::ui::PinPadDialog dialog(model, crypto); }
    Clock::time_point t2 = Clock::now();
    model.KeyPressed(0);
    Clock::time_point t3 = Clock::now();
    startUs.push_back(Micros(t1 - t0));
    buildUs.push_back(Micros(t2 - t1));
    keyUs.push_back(Micros(t3 - t2));
  }

  Samples pad;
  Samples bare;
  Samples bareRequest;
  for (int b = 0; b < batches; ++b) {
    for (int i = 0; i < perBatch; ++i)
      if (!runPinPad(&pad)) return 1;
    for (int i = 0; i < perBatch; ++i)
      if (!runBare(&bare, false)) return 1;
    for (int i = 0; i < perBatch; ++i)
      if (!runBare(&bareRequest, true)) return 1;
  }

  std::printf(
      "ui: %d batches of %d PIN-pad dialogs (BHOCommon), %d bare QDialogs of %dx%d and %d bare QDialogs after the "
      "same request work, offscreen\n",
      batches, perBatch, perBatch, size.width(), size.height(), perBatch);
  auto line = [](const char* what, const char* bareName, const std::vector<double>& a, const std::vector<double>& b) {
    double ma = Percentile(a, 0.5);
    double mb = Percentile(b, 0.5);
    double ratio = mb > 0 ? ma / mb : 0;
    std::printf("%s: PIN pad p50 %.0f us p90 %.0f us, %s p50 %.0f us p90 %.0f us, ratio p50 %.3f\n", what, ma,
                Percentile(a, 0.9), bareName, mb, Percentile(b, 0.9), ratio);
    return ratio;
  };
  double strictRatio = line("request to first paint (strict)", "bare", pad.firstPaint, bare.firstPaint);
  double firstRatio =
      line("request to first paint (like for like)", "request work + bare", pad.firstPaint, bareRequest.firstPaint);
  double strictClickRatio = line("key click to repaint (strict)", "bare", pad.repaint, bare.repaint);
  double clickRatio =
      line("key click to repaint (like for like)", "bare + same key work", pad.repaint, bareRequest.repaint);
  std::printf(
      "PIN pad before showing: model start-up p50 %.0f us, building the dialog (and ending it) p50 %.0f us; "
      "the model's share of a key click p50 %.0f us\n",
      Percentile(startUs, 0.5), Percentile(buildUs, 0.5), Percentile(keyUs, 0.5));
  // Where a click's time goes: the press and the release (each with its
  // key-face paint; the release runs the key's work and the dialog's
  // refresh), what follows is the update pass; and the paints, by widget
  // class, wherever they fell.
  auto paints = [](const char* who, const Samples& s) {
    std::printf("key click, %s (p50 of each part):", who);
    for (const auto& [name, values] : s.clickPaints) std::printf(" %s %.0f us,", name.c_str(), Percentile(values, 0.5));
    std::printf(" whole click %.0f us\n", Percentile(s.repaint, 0.5));
  };
  paints("PIN pad", pad);
  paints("bare + same key work", bareRequest);
  QApplication::processEvents();
  const long closedKib = RssKib();
  std::printf(
      "RSS (highest while open; the process keeps what the first PIN pad loaded): idle %ld KiB, PIN pad open %ld KiB "
      "(+%ld), bare dialog open %ld KiB (+%ld)\n",
      idleKib, pad.rssOpenKib, pad.rssOpenKib - idleKib, bare.rssOpenKib, bare.rssOpenKib - idleKib);
  std::printf("RSS at first opening: bare dialog %ld KiB (+%ld over idle), then PIN pad %ld KiB (+%ld over that)\n",
              firstBare.rssOpenKib, firstBare.rssOpenKib - idleKib, firstPad.rssOpenKib,
              firstPad.rssOpenKib - firstBare.rssOpenKib);
  std::printf("RSS after all dialogs closed: %ld KiB (+%ld)\n", closedKib, closedKib - idleKib);
  bool met = firstRatio <= target && clickRatio <= target;
  std::printf(
      "ui: like-for-like ratios %.3f (first paint) and %.3f (click to repaint), target <= %.2f: %s (strict ratios "
      "%.3f and %.3f, not part of the verdict)\n",
      firstRatio, clickRatio, target, met ? "met" : "NOT met", strictRatio, strictClickRatio);
  return met ? 0 : 1;
}
