// The setup screen and the API key gate, driven with real key and mouse events.
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <thread>

#include "ui/settings_test_support.h"

namespace ostrel::testing {

namespace {

class SetupTest : public SettingsWindowTest {
 protected:
  // The texts of the labels of the open screen, top to bottom.
  std::vector<std::string> labels() {
    std::vector<std::pair<int, std::string>> found;
    for (QLabel* label : ui->setup_screen()->findChildren<QLabel*>())
      if (label->objectName() != QStringLiteral("setup_enter_hint"))  // under the form, beside the buttons
        found.emplace_back(label->mapTo(ui->setup_screen(), QPoint(0, 0)).y(), label->text().toStdString());
    std::sort(found.begin(), found.end());
    std::vector<std::string> texts;
    for (auto& [y, text] : found) texts.push_back(text);
    return texts;
  }

  std::vector<std::string> menu_items() {
    std::vector<std::string> items;
    for (int i = 0; i < on_setup<QComboBox>("api_provider_menu")->count(); ++i)
      items.push_back(on_setup<QComboBox>("api_provider_menu")->itemText(i).toStdString());
    return items;
  }

  void choose_provider(const std::string& key) {
    const int index = on_setup<QComboBox>("api_provider_menu")->findText(QString::fromStdString(key));
    ASSERT_GE(index, 0) << key;
    on_setup<QComboBox>("api_provider_menu")->setCurrentIndex(index);
  }

  bool config_file_exists() { return std::filesystem::exists(config_file()); }

  // Everything the user can read: the typed log (and what waits to be typed) and the debug log.
  std::string everything_shown() {
    std::string all = log_text();
    for (const QString& line : ui->conversation_log()->pending_lines()) all += line.toStdString() + "\n";
    all += debug_log_text(ui.get());
    return all;
  }
};

}  // namespace

// On every screen size the save button and the word that Enter saves stay in view inside
// the frame, however long the form; the form scrolls above them, and no text is cut.
TEST_F(SetupTest, TheSaveButtonIsInViewAtEverySize) {
  make_window();
  pump(1300);  // the start-up size attempts are over
  QTest::keyClick(ui->setup_screen(), Qt::Key_F11);
  ASSERT_TRUE(wait_until([&] { return !ui->isFullScreen(); }));
  ui->setMinimumSize(0, 0);
  for (const QSize size :
       {QSize(1280, 720), QSize(1366, 768), QSize(1440, 900), QSize(1920, 1080), QSize(2560, 1440)}) {
    SCOPED_TRACE(size.width());
    ui->resize(size);
    ASSERT_TRUE(wait_until([&] { return ui->size() == size; }));
    ui->open_setup_screen(false);
    pump(30);
    const QRect frame = ui->setup_screen()->rect();
    for (const char* name : {"setup_save_btn", "setup_enter_hint"}) {
      QWidget* widget = on_setup<QWidget>(name);
      ASSERT_NE(widget, nullptr) << name;
      EXPECT_TRUE(widget->isVisible()) << name;
      const QRect at(widget->mapTo(ui->setup_screen(), QPoint(0, 0)), widget->size());
      EXPECT_TRUE(frame.contains(at)) << name;
    }
    expect_setup_texts_whole(ui->setup_screen());
  }
}

TEST_F(SetupTest, NoKeyShowsTheFirstRunScreenCentredWithEveryField) {
  make_window();
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_FALSE(ui->api_key_ready());
  EXPECT_EQ(labels(), std::vector<std::string>(
                          {"◈ İLK KURULUM GEREKLİ", "API sağlayicisi ve anahtari girin. YouTube alanlari opsiyoneldir.",
                           "API PROVIDER", "API KEY", "CUSTOM PROVIDER URL (opsiyonel)", "YOUTUBE API KEY",
                           "YOUTUBE HANDLE / CHANNEL", "MANUAL PROVIDER EKLE / GUNCELLE", "Provider ID", "Provider Adi",
                           "Provider Base URL"}));
  EXPECT_EQ(on_setup<QLabel>("setup_enter_hint")->text().toStdString(), "Enter kaydeder");
  EXPECT_EQ(on_setup<QPushButton>("setup_add_btn")->text().toStdString(), "➕ PROVIDER EKLE");
  EXPECT_EQ(on_setup<QPushButton>("setup_save_btn")->text().toStdString(), "▸ KAYDET VE DEVAM ET");
  EXPECT_EQ(on_setup<QPushButton>("setup_close_btn"), nullptr);  // first run: no way around the screen
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(on_setup<QLineEdit>("youtube_api_entry")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(on_setup<QLineEdit>("youtube_handle_entry")->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(ui->setup_screen()->focusWidget(), on_setup<QLineEdit>("api_entry"));

  // Sized from the full-screen window, not the smaller one it started as: 0.42 W (604), at
  // least 430 high, centred.
  pump(1300);
  ASSERT_EQ(ui->width(), 1440);
  EXPECT_EQ(ui->setup_screen()->geometry(), QRect((1440 - 604) / 2, (900 - 430) / 2, 604, 430));

  // The form is taller than the frame; scrolling to the end brings the last field into view
  // (the save button stays in view under the form throughout).
  auto* scroll = ui->setup_screen()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  const auto in_view = [&](QWidget* w) {
    const QRect r(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    return scroll->viewport()->rect().contains(r);
  };
  EXPECT_FALSE(in_view(on_setup<QLineEdit>("manual_provider_url_entry")));
  bar->setValue(bar->maximum());
  EXPECT_TRUE(in_view(on_setup<QLineEdit>("manual_provider_url_entry")));
}

// Each change of the window's size sizes the frame again (42 % by 44 % within 560-760 by
// 430-520) and centres it; the fields stay inside the frame.
TEST_F(SetupTest, TheFrameFollowsEveryWindowSize) {
  make_window();
  pump(1300);
  ASSERT_NE(ui->setup_screen(), nullptr);
  ui->showNormal();
  struct Case {
    int w, h, frame_w, frame_h;
  };
  for (const Case& c : {Case{1920, 1080, 760, 475}, Case{1600, 1000, 672, 440}, Case{2560, 1440, 760, 520},
                        Case{1440, 900, 604, 430}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    ui->resize(c.w, c.h);
    ASSERT_TRUE(wait_until([&] { return ui->size() == QSize(c.w, c.h); }));
    pump(50);
    EXPECT_EQ(ui->setup_screen()->geometry(),
              QRect((c.w - c.frame_w) / 2, (c.h - c.frame_h) / 2, c.frame_w, c.frame_h));
    for (QLineEdit* entry : {on_setup<QLineEdit>("api_entry"), on_setup<QLineEdit>("youtube_handle_entry")})
      EXPECT_LE(entry->width(), c.frame_w - 2) << entry->objectName().toStdString();
  }
}

// What the screen shows reads at 4.5:1 or more, and each entry has an edge that sets it off
// from the form.
TEST_F(SetupTest, LabelsAreReadableAndEntriesHaveAnEdge) {
  make_window();
  pump(1300);
  ASSERT_NE(ui->setup_screen(), nullptr);
  ui->setup_screen()->findChild<QScrollArea*>()->verticalScrollBar()->setValue(0);
  const QImage picture = ui->setup_screen()->grab().toImage();
  for (QLabel* label : ui->setup_screen()->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(ui->setup_screen())) continue;
    const QRect rect(label->mapTo(ui->setup_screen(), QPoint(0, 0)), label->size());
    if (!ui->setup_screen()->rect().contains(rect)) continue;  // scrolled out of the frame
    EXPECT_GE(text_contrast(picture, rect), 4.5) << label->text().toStdString();
  }
  for (QLineEdit* entry : {on_setup<QLineEdit>("api_entry"), on_setup<QLineEdit>("api_provider_url_entry")}) {
    const QPoint top_left = entry->mapTo(ui->setup_screen(), QPoint(0, 0));
    const QColor edge(picture.pixel(top_left.x() + entry->width() / 2, top_left.y()));
    const QColor inside(picture.pixel(top_left.x() + entry->width() / 2, top_left.y() + entry->height() / 2));
    const QColor form(picture.pixel(top_left.x() + entry->width() / 2, top_left.y() - 2));
    EXPECT_GE(contrast_ratio(edge, form), 2.5) << entry->objectName().toStdString();
    EXPECT_GE(contrast_ratio(edge, inside), 2.5) << entry->objectName().toStdString();
  }
}

TEST_F(SetupTest, StoredKeyOpensTheGateAtOnceWithoutAScreen) {
  write_ready_config();
  make_window();
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_TRUE(ui->api_key_ready());
  ui->wait_for_api_key();  // returns at once
}

TEST_F(SetupTest, KeyTypedAndReturnSavesOpensTheGateAndSetsListening) {
  make_window();
  const std::string key = "AIza-typed-9f8e7d";
  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), QString::fromStdString(key));
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->displayText().toStdString(), std::string(key.size(), '*'));
  QTest::keyClicks(on_setup<QLineEdit>("youtube_handle_entry"), " @kanal ");
  QTest::keyClick(on_setup<QLineEdit>("api_entry"), Qt::Key_Return);

  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_EQ(on_setup<QLineEdit>("api_entry"), nullptr);
  EXPECT_TRUE(ui->api_key_ready());
  EXPECT_EQ(ui->state(), "LISTENING");
  const auto config = load_app_config();
  EXPECT_EQ(config["gemini_api_key"], key);
  EXPECT_EQ(config["api_provider"], "google_cloud");
  EXPECT_EQ(config["youtube_channel_handle"], "@kanal");
  EXPECT_EQ(config["voice"], "Charon");
  // The key went to the credential store, not into the configuration file.
  EXPECT_EQ(read_text(config_file()).find(key), std::string::npos);
  EXPECT_EQ(part<StatusLabel>("status_primary")->text().toStdString(),
            "Provider: google_cloud  ·  API anahtari girildi  ·  YouTube ayari eksik");
  EXPECT_EQ(part<StatusLabel>("status_secondary")->text().toStdString(), "Kanal: @kanal");

  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: OSTREL hazır. Dinliyorum..."), std::string::npos);
  EXPECT_EQ(everything_shown().find(key), std::string::npos);
}

TEST_F(SetupTest, KeypadEnterAndReturnOnTheFrameSaveToo) {
  make_window();
  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), "AIza-1");
  QTest::keyClick(on_setup<QLineEdit>("api_entry"), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(ui->api_key_ready());
  EXPECT_EQ(ui->setup_screen(), nullptr);

  ui->open_setup_screen(true);
  choose_provider("local");
  QTest::keyClick(on_setup<QLineEdit>("manual_provider_id_entry"), Qt::Key_Return);  // a field of its own: no save
  EXPECT_NE(ui->setup_screen(), nullptr);
  // A click on the form's background (here a label) gives the frame itself the focus.
  QLabel* background = nullptr;
  for (QLabel* label : ui->setup_screen()->findChildren<QLabel*>())
    if (label->text() == QStringLiteral("API KEY")) background = label;
  ASSERT_NE(background, nullptr);
  ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == ui.get(); }));
  QTest::mouseClick(background, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  ASSERT_EQ(QApplication::focusWidget(), ui->setup_screen());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_EQ(load_app_config()["api_provider"], "local");
}

// The form from the keyboard: Tab goes round the screen's own fields and buttons (scrolling each
// into view) and never to the window behind it; Return, Enter or Space press a focused button.
TEST_F(SetupTest, TabGoesRoundTheFormOnlyAndKeysPressItsButtons) {
  make_window();
  ASSERT_TRUE(wait_until([&] { return QApplication::focusWidget() == on_setup<QLineEdit>("api_entry"); }));
  const auto tab = [&](Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    QWidget* now = QApplication::focusWidget();
    auto* scroll = ui->setup_screen()->findChild<QScrollArea*>();
    if (!now || !scroll) {
      ADD_FAILURE() << "no focus or no screen";
      return now;
    }
    // A field of the form is scrolled into view; the buttons under the form are always in view.
    QWidget* view = scroll->isAncestorOf(now) ? scroll->viewport() : static_cast<QWidget*>(ui->setup_screen());
    const QRect shown(now->mapTo(view, QPoint(0, 0)), now->size());
    EXPECT_TRUE(view->rect().contains(shown)) << now->objectName().toStdString();
    return now;
  };
  const std::vector<QWidget*> first_run{on_setup<QLineEdit>("api_provider_url_entry"),
                                        on_setup<QLineEdit>("youtube_api_entry"),
                                        on_setup<QLineEdit>("youtube_handle_entry"),
                                        on_setup<QLineEdit>("manual_provider_id_entry"),
                                        on_setup<QLineEdit>("manual_provider_name_entry"),
                                        on_setup<QLineEdit>("manual_provider_url_entry"),
                                        on_setup<QPushButton>("setup_add_btn"),
                                        on_setup<QPushButton>("setup_save_btn"),
                                        on_setup<QComboBox>("api_provider_menu"),
                                        on_setup<QLineEdit>("api_entry")};
  for (QWidget* expected : first_run) EXPECT_EQ(tab(), expected) << expected->objectName().toStdString();
  EXPECT_EQ(tab(Qt::ShiftModifier), on_setup<QComboBox>("api_provider_menu"));
  EXPECT_EQ(tab(Qt::ShiftModifier), on_setup<QPushButton>("setup_save_btn"));

  // Return on the focused save button with the key still empty: refused, as with the mouse.
  QTest::keyClick(on_setup<QPushButton>("setup_save_btn"), Qt::Key_Return);
  ASSERT_NE(ui->setup_screen(), nullptr);

  // Return on the focused add button adds the provider; the new screen has the focus in its key field.
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_id_entry"), "kb");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_name_entry"), "Klavye");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_url_entry"), "http://127.0.0.1:9");
  on_setup<QPushButton>("setup_add_btn")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(on_setup<QPushButton>("setup_add_btn"), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(load_providers().contains("kb"));
  ASSERT_NE(on_setup<QPushButton>("setup_close_btn"), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), on_setup<QLineEdit>("api_entry"));
  // Edit mode: the close button is a stop after the save button.
  on_setup<QPushButton>("setup_save_btn")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(tab(), on_setup<QPushButton>("setup_close_btn"));
  EXPECT_EQ(tab(), on_setup<QComboBox>("api_provider_menu"));

  // Space on the focused save button saves; the focus goes on to the input bar.
  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), "AIza-kb");
  on_setup<QPushButton>("setup_save_btn")->setFocus(Qt::TabFocusReason);
  QTest::keyClick(on_setup<QPushButton>("setup_save_btn"), Qt::Key_Space);
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_TRUE(ui->api_key_ready());
  EXPECT_EQ(load_app_config()["gemini_api_key"], "AIza-kb");
  EXPECT_EQ(QApplication::focusWidget(), ui->input_bar()->entry());
}

// A second Return that reaches the key field after the save closed the screen saves nothing:
// with the fields gone it would store empty YouTube settings over the ones just saved.
TEST_F(SetupTest, ReturnAfterTheScreenClosedSavesNothing) {
  make_window();
  choose_provider("local");
  QTest::keyClicks(on_setup<QLineEdit>("youtube_api_entry"), "yt-key");
  QTest::keyClicks(on_setup<QLineEdit>("youtube_handle_entry"), "@kanal");
  QPointer<QLineEdit> key_field = on_setup<QLineEdit>("api_entry");
  QTest::keyClick(key_field, Qt::Key_Return);
  ASSERT_EQ(ui->setup_screen(), nullptr);
  ASSERT_FALSE(key_field.isNull());  // deleted by the event loop, not yet
  QTest::keyClick(key_field, Qt::Key_Return);
  const auto config = load_app_config();
  EXPECT_EQ(config["youtube_api_key"], "yt-key");
  EXPECT_EQ(config["youtube_channel_handle"], "@kanal");
  ASSERT_TRUE(wait_typed());
  EXPECT_EQ(log_text().find("guncellendi"), std::string::npos) << log_text();
}

// A configuration or registry that cannot be written: the user is told, the form stays open
// with everything typed, and the gate stays closed.
TEST_F(SetupTest, AWriteFailureIsReportedAndKeepsTheForm) {
  make_window();
  std::filesystem::create_directories(config_file());  // a folder where the file must go
  const std::string key = "AIza-unsaved-5";
  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), QString::fromStdString(key));
  QTest::keyClick(on_setup<QLineEdit>("api_entry"), Qt::Key_Return);
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->text().toStdString(), key);
  EXPECT_FALSE(ui->api_key_ready());
  EXPECT_NE(ui->state(), "LISTENING");

  std::filesystem::create_directories(app() / "config" / "providers.json");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_id_entry"), "mine");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_name_entry"), "Mine");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_url_entry"), "http://127.0.0.1:9");
  QWidget* before = ui->setup_screen();
  click(on_setup<QPushButton>("setup_add_btn"));
  EXPECT_EQ(ui->setup_screen(), before);
  EXPECT_EQ(on_setup<QLineEdit>("manual_provider_name_entry")->text().toStdString(), "Mine");

  ASSERT_TRUE(wait_typed());
  const std::string log = log_text();
  EXPECT_NE(log.find("ERR: API ayarlari kaydedilemedi: "), std::string::npos) << log;
  EXPECT_NE(log.find("ERR: Provider kaydedilemedi: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Dinliyorum"), std::string::npos) << log;
  EXPECT_EQ(everything_shown().find(key), std::string::npos);
}

TEST_F(SetupTest, ProviderNeedingAKeyRefusesAnEmptyKeySilently) {
  make_window();
  choose_provider("openai");
  click(on_setup<QPushButton>("setup_save_btn"));
  QTest::keyClick(on_setup<QLineEdit>("api_entry"), Qt::Key_Return);
  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), "   ");  // blanks only
  QTest::keyClick(on_setup<QLineEdit>("api_entry"), Qt::Key_Return);
  ui->setup_screen()->setFocus();
  QTest::keyClick(ui->setup_screen(), Qt::Key_Return);

  EXPECT_NE(ui->setup_screen(), nullptr);
  EXPECT_FALSE(ui->api_key_ready());
  EXPECT_FALSE(config_file_exists());
  pump(50);
  EXPECT_TRUE(log_text().empty()) << log_text();
  EXPECT_TRUE(ui->conversation_log()->pending_lines().empty());
}

TEST_F(SetupTest, DefaultProviderNeedsAKeyToo) {
  make_window();
  EXPECT_EQ(on_setup<QComboBox>("api_provider_menu")->currentText().toStdString(), "google_cloud");
  click(on_setup<QPushButton>("setup_save_btn"));
  EXPECT_NE(ui->setup_screen(), nullptr);
  EXPECT_FALSE(config_file_exists());
}

TEST_F(SetupTest, LocalProviderSavesAnEmptyKey) {
  make_window();
  choose_provider("local");
  QTest::keyClicks(on_setup<QLineEdit>("api_provider_url_entry"), " http://127.0.0.1:11434 ");
  click(on_setup<QPushButton>("setup_save_btn"));
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_TRUE(ui->api_key_ready());
  const auto config = load_app_config();
  EXPECT_EQ(config["api_provider"], "local");
  EXPECT_EQ(config["gemini_api_key"], "");
  EXPECT_EQ(config["api_provider_url"], "http://127.0.0.1:11434");
  EXPECT_TRUE(has_gemini_api_key());
}

TEST_F(SetupTest, EditModeIsPrefilledLogsTheUpdateOnlyAndCanBeClosed) {
  write_ready_config({{"youtube_api_key", "yt-secret"}, {"youtube_channel_handle", "@eski"}, {"voice", "Puck"}});
  make_window();
  ui->settings()->set_open(true);
  click(part("api_btn"));  // the gate is open: edit mode
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(labels().at(0), "◈ API AYARLARI");
  EXPECT_EQ(labels().at(1), "Gemini, manuel provider ve YouTube ayarlarinizi guncelleyin.");
  ASSERT_NE(on_setup<QPushButton>("setup_close_btn"), nullptr);
  EXPECT_EQ(on_setup<QPushButton>("setup_close_btn")->text().toStdString(), "KAPAT");
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->text().toStdString(), "AIza-test-key");
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->displayText().toStdString(), std::string(13, '*'));
  EXPECT_EQ(on_setup<QLineEdit>("youtube_api_entry")->text().toStdString(), "yt-secret");
  EXPECT_EQ(on_setup<QLineEdit>("youtube_handle_entry")->text().toStdString(), "@eski");

  // Clearing a field clears the stored value; the voice is saved along.
  on_setup<QLineEdit>("youtube_handle_entry")->clear();
  const std::string state_before = ui->state();
  click(on_setup<QPushButton>("setup_save_btn"));
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_EQ(ui->state(), state_before);
  const auto config = load_app_config();
  EXPECT_EQ(config["youtube_channel_handle"], "");
  EXPECT_EQ(config["youtube_api_key"], "yt-secret");
  EXPECT_EQ(config["voice"], "Puck");
  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: API ayarlari guncellendi."), std::string::npos);
  EXPECT_EQ(log_text().find("Dinliyorum"), std::string::npos);
  EXPECT_EQ(everything_shown().find("yt-secret"), std::string::npos);

  click(part("api_btn"));
  ASSERT_NE(ui->setup_screen(), nullptr);
  click(on_setup<QPushButton>("setup_close_btn"));
  EXPECT_EQ(ui->setup_screen(), nullptr);
  EXPECT_TRUE(ui->api_key_ready());
}

TEST_F(SetupTest, ARefusedKeyOpensTheEditScreenFromTheSessionThread) {
  write_ready_config();
  make_window();
  ASSERT_EQ(ui->setup_screen(), nullptr);
  std::thread session([this] { ui->show_api_key_setup(); });
  session.join();
  ASSERT_TRUE(wait_until([&] { return ui->setup_screen() != nullptr; }));
  EXPECT_EQ(labels().at(0), "◈ API AYARLARI");
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->text().toStdString(), "AIza-test-key");
  EXPECT_NE(on_setup<QPushButton>("setup_close_btn"), nullptr);
}

TEST_F(SetupTest, ApiButtonBeforeAnyKeyOpensTheFirstRunScreenAgain) {
  make_window();
  ui->close_setup_screen();
  ui->settings()->set_open(true);
  click(part("api_btn"));
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(labels().at(0), "◈ İLK KURULUM GEREKLİ");
  EXPECT_EQ(on_setup<QPushButton>("setup_close_btn"), nullptr);
}

TEST_F(SetupTest, ManualProviderIsStoredLowerCasedAndListedInAnEditScreen) {
  make_window();
  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), "typed-but-not-saved");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_id_entry"), " MyAI ");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_name_entry"), " My AI ");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_url_entry"), "http://127.0.0.1:9/v1");
  click(on_setup<QPushButton>("setup_add_btn"));

  const auto registry = load_providers();
  ASSERT_TRUE(registry.contains("myai"));
  EXPECT_EQ(registry["myai"], nlohmann::ordered_json({{"name", "My AI"},
                                                      {"base_url", "http://127.0.0.1:9/v1"},
                                                      {"description", "Manuel eklenen provider."},
                                                      {"requires_api_key", true},
                                                      {"docs", ""}}));
  // Reopened in edit mode, also with the gate still closed; the unsaved key is gone.
  ASSERT_NE(ui->setup_screen(), nullptr);
  EXPECT_EQ(labels().at(0), "◈ API AYARLARI");
  EXPECT_NE(on_setup<QPushButton>("setup_close_btn"), nullptr);
  EXPECT_FALSE(ui->api_key_ready());
  EXPECT_EQ(on_setup<QLineEdit>("api_entry")->text().toStdString(), "");
  const auto items = menu_items();
  EXPECT_NE(std::find(items.begin(), items.end(), "myai"), items.end());
  ASSERT_TRUE(wait_typed());
  EXPECT_NE(log_text().find("SYS: Provider 'My AI' eklendi."), std::string::npos);

  // Closing it leaves the gate closed.
  click(on_setup<QPushButton>("setup_close_btn"));
  EXPECT_FALSE(ui->api_key_ready());
}

TEST_F(SetupTest, IncompleteManualProviderStoresNothing) {
  make_window();
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_id_entry"), "myai");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_name_entry"), "   ");
  QTest::keyClicks(on_setup<QLineEdit>("manual_provider_url_entry"), "http://127.0.0.1:9");
  QWidget* before = ui->setup_screen();
  click(on_setup<QPushButton>("setup_add_btn"));
  EXPECT_EQ(ui->setup_screen(), before);  // not reopened
  EXPECT_FALSE(load_providers().contains("myai"));
}

TEST_F(SetupTest, ProviderMenuListsRegistryKeysSortedWithAnUnknownStoredProviderFirst) {
  write_config({{"api_provider", "zz_mine"}});  // not in the registry: needs no key
  make_window();
  EXPECT_EQ(ui->setup_screen(), nullptr);
  ui->open_setup_screen(true);
  std::vector<std::string> sorted;
  const auto registry = load_providers();
  for (const auto& [key, entry] : registry.items()) sorted.push_back(key);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> expected{"zz_mine"};
  expected.insert(expected.end(), sorted.begin(), sorted.end());
  EXPECT_EQ(menu_items(), expected);
  EXPECT_EQ(on_setup<QComboBox>("api_provider_menu")->currentText().toStdString(), "zz_mine");
  EXPECT_EQ(menu_items().at(1), "anthropic");

  // The default provider has no registry entry either: it goes first.
  ui->close_setup_screen();
  write_config({{"gemini_api_key", "k"}});
  ui->open_setup_screen(true);
  EXPECT_EQ(menu_items().at(0), "google_cloud");
  EXPECT_EQ(menu_items().size(), sorted.size() + 1);

  // A registry provider is not repeated.
  ui->close_setup_screen();
  write_config({{"gemini_api_key", "k"}, {"api_provider", "openai"}});
  ui->open_setup_screen(true);
  EXPECT_EQ(menu_items(), sorted);
  EXPECT_EQ(on_setup<QComboBox>("api_provider_menu")->currentText().toStdString(), "openai");
}

TEST_F(SetupTest, OpeningAScreenReplacesTheOneBefore) {
  make_window();
  ui->open_setup_screen(true);
  ui->open_setup_screen(false);
  // The replaced frames are hidden at once and deleted by the event loop.
  int shown = 0;
  for (QFrame* frame : ui->findChildren<QFrame*>(QStringLiteral("setup_frame"))) shown += frame->isVisible();
  EXPECT_EQ(shown, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(ui->findChildren<QFrame*>(QStringLiteral("setup_frame")).size(), 1);
}

TEST_F(SetupTest, WaitingSessionThreadGoesOnRightAfterTheSave) {
  make_window();
  using clock = std::chrono::steady_clock;
  std::atomic<bool> returned{false};
  clock::time_point returned_at;
  std::thread session([&] {
    ui->wait_for_api_key();
    returned_at = clock::now();
    returned = true;
  });
  pump(250);
  EXPECT_FALSE(returned.load());  // still waiting for a key

  QTest::keyClicks(on_setup<QLineEdit>("api_entry"), "AIza-2");
  const auto saved_at = clock::now();
  QTest::keyClick(on_setup<QLineEdit>("api_entry"), Qt::Key_Return);
  const bool went_on = wait_until([&] { return returned.load(); }, 5000);
  session.join();
  ASSERT_TRUE(went_on);
  const double seconds = std::chrono::duration<double>(returned_at - saved_at).count();
  std::printf("[measure] wait_for_api_key returned %.4f s after the save\n", seconds);
  // The gate is signalled by the save (and polled every 0.1 s). The figure above is the
  // measurement; the bound only catches a gate that waits for something else, and stays far
  // from it so a loaded machine cannot fail the test.
  EXPECT_LT(seconds, 3.0);
}

}  // namespace ostrel::testing
