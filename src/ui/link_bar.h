#pragma once
// The link bar above the footer's left end: the project's logo three times (Icon/logo.png), or
// in place of the first the credit label when the logo cannot be loaded. A click on any of them,
// or Space / Return while one has the keyboard focus, opens the project's home page with the
// platform's default handler. UI thread only.
#include <QFrame>
#include <QUrl>

#include <vector>

class QLabel;

namespace ostrel {

// The project's home page. A path without a scheme is taken inside the application folder (for
// now the README shipped there); an address with a scheme ("https://...") is opened as it is.
inline constexpr const char* PROJECT_HOME_PAGE = "README.md";
QUrl project_home_url();

// The credit label's text.
inline constexpr const char* CREDIT_LABEL_TEXT = "OSTREL\nVOICE CORE";

class LinkBar : public QFrame {
  Q_OBJECT

 public:
  // The bar, shown, a child of `window`; place puts it where it belongs.
  explicit LinkBar(QWidget* window);

  // Places the bar for a window `window_height` pixels high, its top `rise` above the footer
  // band `footer_h` high, the credit label's text at `credit_pt` points.
  void place(int window_height, int footer_h, int rise, int credit_pt);

  // The icons (or the credit label and the icons), left to right, as Tab reaches them.
  std::vector<QWidget*> focus_chain() const { return _items; }

 private:
  std::vector<QWidget*> _items;
  QLabel* _credit = nullptr;
};

}  // namespace ostrel
