// The link bar above the footer and the window's icon.
#include <QDesktopServices>
#include <QImage>

#include "ui/url_recorder.h"

#include "ui/settings_test_support.h"

namespace ostrel::testing {

using LinkBarTest = ControlsTest;

// Without a logo file the bar shows text, and a click opens the README.md of the app folder. The
// recorder takes over file links, so no desktop program is started by the click.
TEST_F(LinkBarTest, LinkBarShowsTheCreditLabelAndOpensTheHomePage) {
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  start();
  ASSERT_NE(part<QLabel>("credit_label"), nullptr);
  EXPECT_EQ(part<QLabel>("credit_label")->text().toStdString(), "OSTREL\nVOICE CORE");
  EXPECT_TRUE(ui->findChildren<QLabel*>(QStringLiteral("link_icon")).empty());
  EXPECT_EQ(part("social_bar")->pos(), QPoint(14, ui->layout().H - FOOTER_H - 52));

  click(part<QLabel>("credit_label"));
  // The handler is removed before the ASSERT, because a failed ASSERT leaves the test at once.
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(recorder.urls.size(), 1u);
  EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(QString::fromStdString((app() / "README.md").string())));
  EXPECT_EQ(recorder.urls[0].scheme().toStdString(), "file");
}

// The logo has to be on disk before start(), since its presence decides between the icons and the
// credit label.
TEST_F(LinkBarTest, LinkBarShowsThreeLogoIconsWhenLogoPngExists) {
  std::filesystem::create_directories(app() / "Icon");
  QImage logo(64, 48, QImage::Format_RGB32);
  logo.fill(QColor(200, 40, 40));
  ASSERT_TRUE(logo.save(QString::fromStdString((app() / "Icon" / "logo.png").string())));
  UrlRecorder recorder;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
  start();
  EXPECT_EQ(find_part(ui.get(), "credit_label"), nullptr);
  const QList<QLabel*> icons = ui->findChildren<QLabel*>(QStringLiteral("link_icon"));
  ASSERT_EQ(icons.size(), 3);
  // The 64 x 48 logo is not square, yet each icon is 28 x 28. The middle pixel is sampled next,
  // away from any edge that scaling could blend.
  for (QLabel* icon : icons) EXPECT_EQ(icon->pixmap().size(), QSize(28, 28));
  EXPECT_EQ(icons[0]->pixmap().toImage().pixelColor(14, 14), QColor(200, 40, 40));
  click(icons[2]);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(recorder.urls.size(), 1u);
}

// Both pictures live in the Icon folder, so this also shows that the folder alone does not bring
// up the link icons.
TEST_F(LinkBarTest, WindowIconIsTheShippedIcon) {
  std::filesystem::create_directories(app() / "Icon");
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(Qt::cyan);
  ASSERT_TRUE(icon.save(QString::fromStdString((app() / "Icon" / "ostrel.png").string())));
  start();
  EXPECT_FALSE(ui->windowIcon().isNull());
  // The shipped icon is not a logo.png: the credit label shows.
  EXPECT_NE(part<QLabel>("credit_label"), nullptr);
}

}  // namespace ostrel::testing
