/*
 * Builds a fixed box: the 48-pixel picture and title of the running state, whatever the agent is
 * doing, with the version, above one OK button. The widgets start without a parent; the layout set
 * on the dialog takes them over, so the dialog deletes them.
 */
#include "about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "monitor_icons.h"
#include "monitor_texts.h"

namespace zk::monitor {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromStdU16String(kAboutTitle));
  auto* picture = new QLabel;
  picture->setPixmap(StateQIcon(TrayState::Running).pixmap(48, 48));
  auto* text = new QLabel(QString::fromStdU16String(kTitleRunning) + "\nZynKolvarMonitor " + ZK_VERSION);
  auto* row = new QHBoxLayout;
  row->addWidget(picture);
  row->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(buttons);
}

}  // namespace zk::monitor
