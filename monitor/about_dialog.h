// The About box of the monitor, closed by OK or Cancel (Escape).
#pragma once

#include <QDialog>

namespace zk::monitor {

class AboutDialog final : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace zk::monitor
