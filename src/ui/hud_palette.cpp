#include "ui/hud_palette.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/app_paths.h"
#include "platform/platform_name.h"

namespace ostrel {

Rgb orb_color_for(std::string_view state) {
  for (const auto& entry : ORB_COLORS)
    if (entry.state == state) return entry.rgb;
  return ORB_COLORS[0].rgb;
}

QString platform_word() {
  if (is_windows()) return QStringLiteral("Windows");
  if (is_macos()) return QStringLiteral("macOS");
  return QStringLiteral("Linux");
}

QString model_badge() { return QStringLiteral("VOICE CORE · ") + platform_word(); }

QColor _ac(int r, int g, int b, double a) {
  // int() of the alpha first, then the clamp, as the colour arithmetic of the canvas does.
  const int alpha = std::clamp(static_cast<int>(a), 0, 255);
  const double f = alpha / 255.0;
  return QColor(static_cast<int>(r * f), static_cast<int>(g * f), static_cast<int>(b * f));
}

namespace {

struct Families {
  QString body;          // family of the body roles
  QString display;       // family of the display role
  QFont::Weight display_weight = QFont::Normal;
};

std::once_flag fonts_registered;

Families resolve_families() {
  const QStringList held = QFontDatabase::families();
  const auto has = [&](const char* family) {
    return held.contains(QString::fromLatin1(family), Qt::CaseInsensitive);
  };
  Families f;
  if (has(FONT_BODY_FAMILY)) {
    f.body = QString::fromLatin1(FONT_BODY_FAMILY);
  } else if (has("League Spartan")) {
    f.body = QStringLiteral("League Spartan");
  } else {
    f.body = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  }
  if (has(FONT_DISPLAY_FAMILY)) {
    f.display = QString::fromLatin1(FONT_DISPLAY_FAMILY);
  } else {
    // The extra-bold cut of the body family stands in for the display family.
    f.display = f.body;
    f.display_weight = QFont::ExtraBold;
  }
  return f;
}

const Families& families() {
  // Resolved once, after the application fonts have been registered.
  static const Families resolved = [] {
    register_app_fonts();
    return resolve_families();
  }();
  return resolved;
}

QFont make_font(const QString& family, int size, QFont::Weight weight) {
  QFont font(family, size, weight);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

}  // namespace

void register_app_fonts() {
  std::call_once(fonts_registered, [] {
    if (!QGuiApplication::instance()) return;
    const QDir dir(QString::fromStdString((app_dir() / "Fonts").string()));
    const QStringList files =
        dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.TTF"),
                       QStringLiteral("*.OTF")},
                      QDir::Files, QDir::Name);
    for (const QString& name : files) QFontDatabase::addApplicationFont(dir.filePath(name));
  });
}

QFont font_body(int size) { return make_font(families().body, size, QFont::Normal); }

QFont font_body_bold(int size) { return make_font(families().body, size, QFont::Bold); }

QFont font_display(int size) {
  const Families& f = families();
  return make_font(f.display, size, f.display_weight);
}

}  // namespace ostrel
