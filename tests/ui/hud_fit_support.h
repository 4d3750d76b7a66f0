#pragma once
// The HUD's fixed texts as the window shows them: what the canvas drew (header, captions under
// the orb, the conversation frame's title and state word, the cards, the footer) and the widgets
// over it (the control row, the link bar). No two of them overlap and each lies inside the
// window. UI thread only.
#include <QLabel>
#include <QRectF>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/hud_button.h"
#include "ui/hud_canvas.h"
#include "ui/hud_text.h"
#include "ui/ostrel_ui.h"

namespace ostrel::testing {

struct FixedText {
  std::string what;
  QRectF box;  // window coordinates
};

// The texts of the window's current layout, drawn afresh into a frame at `dpr`.
inline std::vector<FixedText> hud_fixed_texts(OstrelUI& ui, qreal dpr) {
  HudCanvas& canvas = *ui.canvas();
  canvas.panels().keep_card_images(false);
  std::vector<DrawnText> drawn;
  record_drawn_texts(&drawn);
  // Another density first, so the header and footer bands are built again while recorded.
  canvas.render_frame(canvas.scene(dpr * 2));
  drawn.clear();
  canvas.render_frame(canvas.scene(dpr));
  record_drawn_texts(nullptr);
  canvas.panels().keep_card_images(true);
  std::vector<FixedText> texts;
  const QPointF canvas_at = canvas.mapTo(&ui, QPoint(0, 0));
  for (const DrawnText& t : drawn)
    if (!t.ink.isEmpty()) texts.push_back({t.text.toStdString(), t.ink.translated(canvas_at)});
  const auto widget_box = [&](QWidget* w) { return QRectF(w->mapTo(&ui, QPoint(0, 0)), QSizeF(w->size())); };
  for (const char* name : {"mute_btn", "pause_btn", "stop_btn", "shutdown_btn"})
    if (auto* button = ui.findChild<HudButton*>(QString::fromLatin1(name)); button && button->isVisible())
      texts.push_back({name, widget_box(button)});
  if (auto* bar = ui.findChild<QWidget*>(QStringLiteral("social_bar")); bar && bar->isVisible())
    for (QWidget* item : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (item->isVisible()) texts.push_back({item->objectName().toStdString(), widget_box(item)});
  return texts;
}

inline void expect_hud_texts_apart(OstrelUI& ui, qreal dpr) {
  const std::vector<FixedText> texts = hud_fixed_texts(ui, dpr);
  ASSERT_FALSE(texts.empty());
  const QRectF window(0, 0, ui.layout().W, ui.layout().H);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(window.contains(texts[i].box)) << texts[i].what << " lies outside the window";
    for (std::size_t j = i + 1; j < texts.size(); ++j)
      EXPECT_FALSE(texts[i].box.intersects(texts[j].box)) << texts[i].what << " overlaps " << texts[j].what;
  }
}

}  // namespace ostrel::testing
