/*
 * Maps a state's name to the colour and badge word shown for it, with a default for names not
 * listed.
 */
#include "ui/hud_status.h"

namespace ostrel {

QString state_color(const std::string& state) {
  // STATE_HEX_COLORS has no PAUSED entry, so without this test it would get C_PRI.
  if (state == "PAUSED") return QString::fromLatin1(C_MID);
  for (const auto& entry : STATE_HEX_COLORS)
    if (entry.state == state) return QString::fromLatin1(entry.hex);
  return QString::fromLatin1(C_PRI);
}

QString state_badge_text(const std::string& state) {
  if (state == "INITIALISING") return QStringLiteral("CONNECTING");
  if (state == "ERROR") return QStringLiteral("ERROR");
  return QStringLiteral("ONLINE");
}

}  // namespace ostrel
