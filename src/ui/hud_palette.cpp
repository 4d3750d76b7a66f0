#include "ui/hud_palette.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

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

std::mutex fonts_lock;
std::set<QString> registered_folders;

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

int register_font_folder(const std::filesystem::path& folder) {
  if (!QGuiApplication::instance()) return 0;
  const QDir dir(QString::fromStdString(folder.string()));
  {
    std::lock_guard<std::mutex> guard(fonts_lock);
    if (!registered_folders.insert(dir.absolutePath()).second) return 0;
  }
  const QStringList files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")},
                                          QDir::Files, QDir::Name);
  int registered = 0;
  for (const QString& name : files)
    if (QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0) ++registered;
  return registered;
}

void register_app_fonts() { register_font_folder(app_dir() / "Fonts"); }

QFont font_body(int size) { return make_font(families().body, size, QFont::Normal); }

QFont font_body_bold(int size) { return make_font(families().body, size, QFont::Bold); }

QFont font_display(int size) {
  const Families& f = families();
  return make_font(f.display, size, f.display_weight);
}

}  // namespace ostrel
