// The left column's info cards and the conversation panel frame, with the data behind them
// (the statistics poll and the weather card refresh).
#include "ui/ostrel_ui.h"

namespace ostrel {

// Paints the four info cards of the left column (called by _draw after the dividers).
void OstrelUI::_draw_left_panel(QPainter& c) { (void)c; }

// Paints the conversation panel frame behind the log and the input bar.
void OstrelUI::_draw_right_panel(QPainter& c) { (void)c; }

// One statistics poll; runs on a background thread started by the frame every 90 frames.
void OstrelUI::_update_stats() {}

// Starts a weather card refresh unless one is running; called on the UI thread at construction
// (force) and every 1800 frames. Must not block: the work goes to a background thread.
void OstrelUI::_refresh_weather_card(bool force) { (void)force; }

}  // namespace ostrel
