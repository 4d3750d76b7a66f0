#include "ui/hud_palette.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QFontMetrics>
#include <QPainter>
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
  QString body;     // family of the body roles
  QString display;  // family of the display role
  QFont::Weight display_weight = QFont::Normal;
};

std::mutex fonts_lock;
std::set<QString> registered_folders;

Families resolve_families() {
  const QStringList held = QFontDatabase::families();
  const auto has = [&](const char* family) { return held.contains(QString::fromLatin1(family), Qt::CaseInsensitive); };
  Families f;
  // A family that loses a Turkish letter's mark at some size (the dot of İ merging with the
  // line above at 12 pt) is passed over: the log would read wrong.
  const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  for (const QString& candidate : {QString::fromLatin1(FONT_BODY_FAMILY), QStringLiteral("League Spartan"), system,
                                   QStringLiteral("DejaVu Sans")}) {
    if (!held.contains(candidate, Qt::CaseInsensitive) && candidate != system) continue;
    if (renders_turkish_distinctly(candidate)) {
      f.body = candidate;
      break;
    }
  }
  if (f.body.isEmpty()) f.body = has(FONT_BODY_FAMILY) ? QString::fromLatin1(FONT_BODY_FAMILY) : system;
  if (has(FONT_DISPLAY_FAMILY)) {
    f.display = QString::fromLatin1(FONT_DISPLAY_FAMILY);
  } else {
    // An extra-bold cut stands in for the display family: League Spartan's where it is held
    // (its marks show at the display sizes), else the body family's.
    f.display = has("League Spartan") ? QStringLiteral("League Spartan") : f.body;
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

// The letter drawn alone, black on white, in one line's box as a text layout gives it (from
// the ascent above the baseline to the descent below): a mark reaching above the ascent is cut
// there, as it is in the log.
QImage letter_picture(const QFont& font, QChar letter) {
  const QFontMetrics metrics(font);
  QImage image(metrics.height() * 2, metrics.height(), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  painter.drawText(metrics.height() / 2, metrics.ascent(), QString(letter));
  return image;
}

}  // namespace

bool renders_turkish_distinctly(const QString& family) {
  static const std::array<std::pair<char16_t, char16_t>, 6> pairs{
      {{u'İ', u'I'}, {u'ı', u'i'}, {u'ğ', u'g'}, {u'ş', u's'}, {u'Ğ', u'G'}, {u'Ş', u'S'}}};
  for (int size : BODY_FONT_SIZES) {
    for (QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
      const QFont font = make_font(family, size, weight);
      for (const auto& [turkish, plain] : pairs) {
        if (!QFontMetrics(font).inFontUcs4(turkish)) return false;
        if (letter_picture(font, QChar(turkish)) == letter_picture(font, QChar(plain))) return false;
      }
    }
  }
  return true;
}

int register_font_folder(const std::filesystem::path& folder) {
  if (!QGuiApplication::instance()) return 0;
  const QDir dir(QString::fromStdString(folder.string()));
  {
    std::lock_guard<std::mutex> guard(fonts_lock);
    if (!registered_folders.insert(dir.absolutePath()).second) return 0;
  }
  const QStringList files = dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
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

namespace {
double relative_luminance(const QColor& colour) {
  const auto linear = [](double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}
}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace ostrel
