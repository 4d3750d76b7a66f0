#include "ui/link_bar.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <filesystem>

#include "platform/app_paths.h"
#include "ui/hud_palette.h"
#include "ui/hud_widgets.h"

namespace ostrel {

QUrl project_home_url() {
  const QString page = QString::fromUtf8(PROJECT_HOME_PAGE);
  const QUrl address(page);
  // A one-letter scheme is a Windows drive, not an address.
  if (address.isValid() && address.scheme().size() > 1) return address;
  return QUrl::fromLocalFile(QString::fromStdString((app_dir() / PROJECT_HOME_PAGE).string()));
}

namespace {

QPixmap load_logo_icon() {
  const std::filesystem::path file = app_dir() / "Icon" / "logo.png";
  QImage image(QString::fromStdString(file.string()));
  if (image.isNull()) return {};
  // Area-averaged downscaling: the closest Qt offers to a Lanczos filter at this ratio.
  return QPixmap::fromImage(
      image.convertToFormat(QImage::Format_ARGB32).scaled(28, 28, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void open_home_page() {
  // The platform's default handler (xdg-open, Launch Services, the shell); failures are ignored.
  QDesktopServices::openUrl(project_home_url());
}

}  // namespace

LinkBar::LinkBar(QWidget* window) : QFrame(window) {
  setObjectName(QStringLiteral("social_bar"));
  setStyleSheet(QStringLiteral("QFrame#social_bar { background: %1; border: none; }").arg(hex(C_BG)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  const auto icon_label = [&](const QPixmap& icon) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("link_icon"));
    label->setPixmap(icon);
    label->setFixedSize(icon.size());
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; } QLabel:focus { background: %2; }")
                             .arg(hex(C_BG), QStringLiteral("#062020")));
    label->setCursor(Qt::PointingHandCursor);
    on_left_click(label, open_home_page);
    _items.push_back(label);
    return label;
  };

  // The first icon, or in its place the credit label; the other two only when loaded.
  const QPixmap first = load_logo_icon();
  if (!first.isNull()) {
    row->addWidget(icon_label(first));
  } else {
    QLabel* credit = make_hud_label(this, QString::fromUtf8(CREDIT_LABEL_TEXT), "#3a8a82", C_BG, font_display(14));
    credit->setObjectName(QStringLiteral("credit_label"));
    _credit = credit;
    credit->setCursor(Qt::PointingHandCursor);
    credit->setStyleSheet(credit->styleSheet() + QStringLiteral("QLabel:focus { color: %1; }").arg(hex(C_PRI)));
    on_left_click(credit, open_home_page);
    _items.push_back(credit);
    row->addWidget(credit);
  }
  row->addSpacing(10);
  for (int i = 0; i < 2; ++i) {
    const QPixmap icon = load_logo_icon();
    if (icon.isNull()) continue;
    row->addSpacing(4);
    row->addWidget(icon_label(icon));
    row->addSpacing(4);
  }
  adjustSize();
  show();
}

void LinkBar::place(int window_height, int footer_h, int rise, int credit_pt) {
  if (_credit && _credit->font().pointSize() != credit_pt) {
    _credit->setFont(font_display(credit_pt));
    _credit->adjustSize();
    adjustSize();
  }
  move(14, window_height - footer_h - rise);
}

}  // namespace ostrel
