// The re-insert dialog's picture: a card sliding into a card reader, drawn
// with QPainter (477 x 162) and animated while the dialog is open.
#pragma once

#include <QTimer>
#include <QWidget>

namespace zk::ui {

class ReinsertPicture final : public QWidget {
 public:
  explicit ReinsertPicture(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer frames_;
  int frame_ = 0;
};

}  // namespace zk::ui
