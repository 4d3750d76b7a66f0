#pragma once
// The HUD's look: palette, orb colours, size constants, fixed texts and the three font roles.
// Shared by every part of the window (layout, log, orb, side panels, settings, setup screen).
#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

// Palette (hex texts as the drawing code uses them).
inline constexpr const char* C_BG = "#020c0c";
inline constexpr const char* C_PRI = "#00d4c0";
inline constexpr const char* C_ORG = "#ff6600";
inline constexpr const char* C_ORG2 = "#ff9900";
inline constexpr const char* C_MID = "#006a62";
inline constexpr const char* C_DIM = "#0a2a28";
inline constexpr const char* C_DIMMER = "#061414";
inline constexpr const char* C_TEXT = "#7dfff6";
// The dimmest colour a text may have: 5.4:1 against the window's darkest backgrounds (C_MID
// and C_DIM are for rules, edges and frames; as text they read at 3:1 and 1.3:1).
inline constexpr const char* C_HINT = "#00968a";
inline constexpr const char* C_PANEL = "#030f0f";
inline constexpr const char* C_GREEN = "#00ff88";
inline constexpr const char* C_RED = "#ff3344";
inline constexpr const char* C_MUTED = "#cc2255";
// C_MUTED lightened to read as text (4.6:1 on the darkest backgrounds; C_MUTED reads at 3.7:1).
inline constexpr const char* C_MUTED_TEXT = "#df3f6f";
inline constexpr const char* C_BLUE = "#4488ff";
inline constexpr const char* C_GOLD = "#ffcc00";

inline QColor qcolor(const char* hex) { return QColor(QString::fromLatin1(hex)); }

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// ORB_COLORS: the triple the orb, the background dots and the card glow are painted from.
struct OrbColorEntry {
  std::string_view state;
  Rgb rgb;
};
inline constexpr std::array<OrbColorEntry, 8> ORB_COLORS{{
    {"LISTENING", {0, 255, 136}},
    {"SPEAKING", {68, 136, 255}},
    {"THINKING", {255, 204, 0}},
    {"MUTED", {200, 30, 80}},
    {"PAUSED", {30, 60, 55}},
    {"ERROR", {255, 51, 68}},
    {"INITIALISING", {255, 51, 68}},
    {"SETUP", {0, 212, 192}},  // waiting for an API key: C_PRI, not the red of a failure
}};

// The ORB_COLORS triple of the state; a state without an entry gets the LISTENING triple.
Rgb orb_color_for(std::string_view state);

// STATE_HEX_COLORS: text and badge colours of the states (PAUSED is handled by _state_color).
struct StateHexEntry {
  std::string_view state;
  const char* hex;
};
inline constexpr std::array<StateHexEntry, 7> STATE_HEX_COLORS{{
    {"LISTENING", C_GREEN},
    {"MUTED", C_MUTED_TEXT},
    {"SETUP", C_PRI},
    {"SPEAKING", C_BLUE},
    {"THINKING", C_GOLD},
    {"INITIALISING", C_RED},
    {"ERROR", C_RED},
}};

// Size constants (pixels).
inline constexpr int W_TARGET = 2200;
inline constexpr int H_TARGET = 1320;
inline constexpr int LEFT_W_T = 360;
inline constexpr int RIGHT_W_T = 410;
inline constexpr int HDR_H = 72;
inline constexpr int FOOTER_H = 26;
inline constexpr int LINK_BAR_RISE = 52;  // the link bar's top above the footer
inline constexpr int INPUT_H = 34;
inline constexpr int CONTROL_H = 146;

inline constexpr const char* SYSTEM_NAME = "O.S.T.R.E.L";
inline constexpr const char* WINDOW_TITLE = "OSTREL";

// "Windows", "macOS" or "Linux" after the running (or OSTREL_PLATFORM) system.
QString platform_word();
// MODEL_BADGE: "VOICE CORE · {platform}".
QString model_badge();

// Alpha colour: the triple darkened toward black by a/255 (the canvas has no transparency).
// _ac(0, 180, 165, 60) is #002a26.
QColor _ac(int r, int g, int b, double a);
inline QColor _ac(const Rgb& c, double a) { return _ac(c.r, c.g, c.b, a); }

// Font families as the look asks for them. The HUD uses the first family the font database
// really holds: Grift, then League Spartan, then the system sans.
inline constexpr const char* FONT_BODY_FAMILY = "Grift";
inline constexpr const char* FONT_DISPLAY_FAMILY = "Grift Extra Bold";

// Registers every .ttf and .otf file of the application folder's Fonts with the font database.
// Called by the window's construction (needs the QGuiApplication); a folder is registered once.
void register_app_fonts();
// The same for one folder; the number of font files registered (0 when done before).
int register_font_folder(const std::filesystem::path& folder);

// The three font roles, sizes in points.
// The point sizes the body roles are used at.
inline constexpr std::array<int, 7> BODY_FONT_SIZES{8, 9, 10, 11, 12, 13, 14};

// Whether a family draws each Turkish letter apart from its look-alike (İ from I, ı from i,
// ğ from g, ş from s, Ğ from G, Ş from S) at every body size, regular and bold. Rendering test:
// UI thread, with a QGuiApplication.
bool renders_turkish_distinctly(const QString& family);

// The body family: the first of Grift, League Spartan, the system sans and DejaVu Sans that
// is installed and renders the Turkish letters distinctly.
QFont font_body(int size);
QFont font_body_bold(int size);
QFont font_display(int size);

}  // namespace ostrel
