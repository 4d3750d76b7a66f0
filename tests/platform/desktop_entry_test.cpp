// Desktop entry files: the group, escapes, localised keys and lists, the Exec line's quoting and
// field codes, and the precedence of the XDG folders.
#include "platform/desktop_entry.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/temp_dir.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_text;
using Strings = std::vector<std::string>;

// Most lines test one rule. The Name before the group, the second Name, the key with a space, the
// line without an equals sign and the Exec of the later group must not reach the main entry's
// values. Backslashes are doubled for C++, so \\s here is \s in the file.
constexpr const char* SAMPLE =
    "# comment\n"
    "Name=Before Any Group\n"
    "[Desktop Entry]\n"
    "Type = Application\n"
    "Name=Files\n"
    "Name[tr]=Dosyalar\n"
    "Name[tr_TR]=Dosyalar TR\n"
    "Name[de@euro]=Dateien\n"
    "Comment=Line\\none\\stwo\\tthree\\\\four\\r\n"
    "Keywords=folder;manager;semi\\;colon;;\n"
    "Keywords[tr]=klasör;dosya yöneticisi;\n"
    "Name=Second Name Ignored\n"
    "bad key=x\n"
    "NoEquals\n"
    "Hidden=True\n"
    "NoDisplay=true\n"
    "[Desktop Action new]\n"
    "Exec=should-not-count\n";

TEST(DesktopEntry, GroupEscapesLocalesAndLists) {
  const auto entry = parse_desktop_entry(SAMPLE);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("Type"), "Application");
  EXPECT_EQ(entry->value("Name"), "Files");
  EXPECT_EQ(entry->value("Comment"), "Line\none two\tthree\\four\r");
  EXPECT_FALSE(entry->value("Exec"));
  EXPECT_FALSE(entry->value("bad key"));
  EXPECT_FALSE(entry->flag("Hidden"));  // only "true" is true
  EXPECT_TRUE(entry->flag("NoDisplay"));
  struct Case {
    const char* locale;
    const char* name;
  };
  // The lookup goes from the closest match to the plain key. tr_TR.UTF-8 drops its encoding and
  // finds Name[tr_TR]; tr_CY has no key of its own and falls back to Name[tr]. de_DE without a
  // modifier may not use Name[de@euro], so it ends at the plain Name.
  for (const Case& c : std::vector<Case>{{"tr_TR.UTF-8", "Dosyalar TR"},
                                         {"tr", "Dosyalar"},
                                         {"tr_CY", "Dosyalar"},
                                         {"de_DE@euro", "Dateien"},
                                         {"de_DE", "Files"},
                                         {"", "Files"},
                                         {"C", "Files"}}) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(entry->localized("Name", c.locale), c.name);
  }
  // An escaped semicolon stays inside its item, and the empty piece left by the doubled semicolon
  // at the end adds no item.
  EXPECT_EQ(entry->list("Keywords"), (Strings{"folder", "manager", "semi;colon"}));
  EXPECT_EQ(entry->list("Keywords", "tr_TR"), (Strings{"klasör", "dosya yöneticisi"}));
  // The main group has to come first: an action group ahead of it makes the whole text unreadable,
  // even though a valid main group follows.
  EXPECT_FALSE(parse_desktop_entry("[Desktop Action x]\nName=y\n[Desktop Entry]\nName=z\n"));
  EXPECT_FALSE(parse_desktop_entry("Name=no group\n"));
  EXPECT_FALSE(parse_desktop_entry(""));
}

TEST(DesktopEntry, ExecLineArguments) {
  struct Case {
    const char* exec;  // as written in the file
    std::optional<Strings> argv;
  };
  // An Exec value is decoded twice, first the file's string escapes, then the quoting. The file's
  // "\\$HOME" becomes "\$HOME" and then the plain argument $HOME, with no variable expanded. File
  // and URL codes vanish because no file is passed, so --file=%f keeps only --file=. An unknown
  // code, a lone percent sign, an open quote or a line that leaves no program gives nullopt.
  const std::vector<Case> cases = {
      {"firefox %u", Strings{"firefox"}},
      {"gimp-2.10 %U --new", Strings{"gimp-2.10", "--new"}},
      {"app --file=%f", Strings{"app", "--file="}},
      {"\"/opt/My App/run\" \"a \\\\\"quoted\\\\\" word\" x", Strings{"/opt/My App/run", "a \"quoted\" word", "x"}},
      {"app \"\\\\$HOME\" \"\\\\`id\\\\`\"", Strings{"app", "$HOME", "`id`"}},
      {"app 100%%", Strings{"app", "100%"}},
      {"app %i %c %k", Strings{"app", "--icon", "icon-name", "Uygulama", "/fixture/app.desktop"}},
      {"app\\s--flag", Strings{"app", "--flag"}},
      {"app \"unterminated", std::nullopt},
      {"app %z", std::nullopt},
      {"app %", std::nullopt},
      {"%U", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exec);
    // The case is wrapped in a full entry because %i and %c draw on its Icon and localised Name;
    // %i adds two arguments, --icon and the name.
    auto entry = parse_desktop_entry(
        std::string("[Desktop Entry]\nName=App\nName[tr]=Uygulama\nIcon=icon-name\nExec=") + c.exec + "\n");
    ASSERT_TRUE(entry);
    // Parsing from text knows no path, so the one %k expands to is set by hand.
    entry->file = "/fixture/app.desktop";
    EXPECT_EQ(exec_arguments(*entry, "tr"), c.argv);
  }
}

TEST(DesktopEntry, FoldersInPrecedenceOrder) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.unset("XDG_DATA_HOME");
  // Five pieces, of which two survive: the relative and the empty one are dropped, /b/ loses its
  // slash and the second /a is a repeat.
  env.set("XDG_DATA_DIRS", "/a:relative/ignored::/b/:/a");
  const std::vector<fs::path> expected = {"/home/u/.local/share/applications",
                                          "/home/u/.local/share/flatpak/exports/share/applications",
                                          "/a/applications",
                                          "/b/applications",
                                          "/var/lib/flatpak/exports/share/applications",
                                          "/var/lib/snapd/desktop/applications"};
  EXPECT_EQ(application_folders(), expected);
  env.set("XDG_DATA_HOME", "/data");
  env.unset("XDG_DATA_DIRS");
  EXPECT_EQ(application_folders().front(), fs::path("/data/applications"));
  // Index 2 comes after the two per-user folders; with XDG_DATA_DIRS unset it is the first default
  // system folder.
  EXPECT_EQ(application_folders()[2], fs::path("/usr/local/share/applications"));
}

TEST(DesktopEntry, InstalledEntriesTakeTheFirstFolderOfEachId) {
  TempDir dir;
  const std::string app = "[Desktop Entry]\nType=Application\n";
  write_text(dir / "user/org.a.Editor.desktop", app + "Name=User Editor\n");
  // A hidden entry still claims its id: it is left out itself and also keeps the system's "Gone
  // Too" from showing.
  write_text(dir / "user/gone.desktop", app + "Name=Gone\nHidden=true\n");
  write_text(dir / "system/org.a.Editor.desktop", app + "Name=System Editor\n");
  write_text(dir / "system/gone.desktop", app + "Name=Gone Too\n");
  // The subfolder becomes part of the id, joined by a dash: kde/konsole.desktop gives kde-konsole.
  write_text(dir / "system/kde/konsole.desktop", app + "Name=Konsole\n");
  write_text(dir / "system/link.desktop", app + "Name=Link\n");
  write_text(dir / "system/broken.desktop", "not an entry\n");
  write_text(dir / "system/readme.txt", app + "Name=Not a desktop file\n");
  write_text(dir / "system/dir.desktop", "[Desktop Entry]\nType=Directory\nName=Category\n");
  write_text(dir / "system/huge.desktop", app + "Name=Huge\nComment=" + std::string(300 * 1024, 'x') + "\n");
  fs::create_directories(dir / "flatpak");
  // The id comes from the link's own name, not its target's, so the same file is listed twice, as
  // link and as org.b.Linked.
  fs::create_symlink(dir / "system/link.desktop", dir / "flatpak/org.b.Linked.desktop");
  // The missing folder must be passed over without an error. The result is compared as an ordered
  // list, so the order of the entries counts as well.
  const auto entries = installed_desktop_entries({dir / "user", dir / "missing", dir / "system", dir / "flatpak"});
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& entry : entries) found.emplace_back(entry.id, entry.value("Name").value_or(""));
  EXPECT_EQ(
      found,
      (std::vector<std::pair<std::string, std::string>>{
          {"org.a.Editor", "User Editor"}, {"kde-konsole", "Konsole"}, {"link", "Link"}, {"org.b.Linked", "Link"}}));
}

}  // namespace
}  // namespace ostrel
