// sys_info: the query table, the lines of the statistics facility and the command roads with
// fake commands on PATH.
#include <gtest/gtest.h>

#include <regex>

#include "platform/clock_text.h"
#include "tool_test_support.h"
#include "tools/system_info.h"
#include "tools/system_info_sources.h"

namespace ostrel {
namespace {

using testing::ScopedEnv;
using testing::split_lines;
using testing::TempDir;

// Exact answers for the sample machine that the fixture lays out under dir_. They repeat its
// figures, so a change to that machine must be made here too.
const std::string BATTERY = "Pil: %57 — Şarj oluyor";
const std::string CPU = "CPU: %0.0 kullanım — 4 çekirdek, 2500 MHz";  // the fixture's counters stand still
// The percentage is used memory over the total: 11.7 / 15.6 = 0.75, shown as %75 with the sign in
// front, as Turkish writes it.
const std::string RAM = "RAM: 11.7GB / 15.6GB kullanımda (%75)";
// The network answer when no wireless name is found: the address that belongs to the default
// route.
const std::string NETWORK = "Ağ: IP 127.0.0.1";
// A pattern, since the figures are not fixed. It carries no leading '^' because that mark belongs
// to expect_lines; AnswersOnThisMachine hands the bare pattern to std::regex.
const char* DISK = R"(Disk \(/\): \d+\.\dGB kullanıldı, \d+\.\dGB boş \(toplam \d+\.\dGB\))";
const char* TIME = R"(Saat: \d\d:\d\d:\d\d)";
const char* DATE =
    R"(Tarih: \d\d (January|February|March|April|May|June|July|August|September|October|November|December) \d{4}, (Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day)";

// The sample machine, a PATH that holds only this test's fake commands, and the Linux road.
class SysInfo : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so bin_ can use dir_ and path_ can use
  // bin_. With only bin_ on PATH, a tool installed on the real machine can't answer in place of a
  // fake, and a fake's body has to make do with shell built-ins or absolute paths.
  SysInfo() : bin_(dir_.path() / "bin"), path_("PATH", bin_.string()), platform_("OSTREL_PLATFORM", "Linux") {
    testing::write_sample_machine(dir_);
    std::filesystem::create_directories(bin_);
  }

  // Builds a new SystemStats for each question, so a test may remove a file of the sample machine
  // between two calls and see the effect in the second.
  std::string ask(const std::string& query) {
    SystemStats stats(testing::roots_of(dir_));
    return sys_info_with(query, &stats).text;
  }

  // A fake command that records its arguments, one a line, in <name>.args.
  void fake(const std::string& name, const std::string& body) {
    // The recording line runs before the body, so the arguments are kept even when the body exits
    // with an error. The redirection overwrites the file: after several runs it holds the last one
    // only. Calling fake again with the same name replaces the command.
    dir_.command("bin/" + name, "printf '%s\\n' \"$@\" > '" + (dir_.path() / (name + ".args")).string() + "'\n" + body);
  }
  // The tests take an empty text as proof that the command did not run. A run without arguments
  // would still leave a newline, because printf applies its format once even with nothing to
  // print.
  std::string args_of(const std::string& name) { return testing::read_text(dir_.path() / (name + ".args")); }

  // Keep dir_ first: the members below hold paths inside it, and destruction in reverse order lets
  // go of PATH before the folder is dropped.
  TempDir dir_;
  std::filesystem::path bin_;
  ScopedEnv path_;
  ScopedEnv platform_;
};

struct QueryCase {
  const char* query;
  std::vector<std::string> lines;  // exact texts, or patterns where they start with '^'
};

// The line count is checked first, so the loop can index both lists alike. ASSERT_EQ leaves only
// this function, not the calling test, and needs it to return void. A pattern loses its '^' and
// must then match the whole line, as regex_match does not accept a partial match.
void expect_lines(const std::string& answer, const std::vector<std::string>& expected) {
  const auto lines = split_lines(answer);
  ASSERT_EQ(lines.size(), expected.size()) << answer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!expected[i].empty() && expected[i][0] == '^') {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i].substr(1)))) << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]);
    }
  }
}

// Queries are matched after trimming and lower-casing, Turkish letters included, so "Ağ" and "
// all\n" are known. The answer to an unknown query shows that cleaned form: "  Cpu Ram " comes
// back as "cpu ram". "all" gives its seven lines in a fixed order.
TEST_F(SysInfo, QueryTable) {
  const std::string disk = std::string("^") + DISK, time = std::string("^") + TIME, date = std::string("^") + DATE;
  const std::vector<QueryCase> cases = {
      {"ALL", {BATTERY, CPU, RAM, disk, time, date, NETWORK}},
      {"  all\n", {BATTERY, CPU, RAM, disk, time, date, NETWORK}},
      {"battery", {BATTERY}},
      {" Pil ", {BATTERY}},
      {"cpu", {CPU}},
      {"işlemci", {CPU}},
      {"ram", {RAM}},
      {"bellek", {RAM}},
      {"MEMORY", {RAM}},
      {"disk", {disk}},
      {"depolama", {disk}},
      {"time", {time}},
      {"saat", {time}},
      {"zaman", {time}},
      {"date", {date}},
      {"Tarih", {date}},
      {"network", {NETWORK}},
      {"Ağ", {NETWORK}},
      {"WiFi", {NETWORK}},
      {"hava", {"Bilinmeyen sorgu: hava. battery/cpu/ram/disk/time/date/network/all kullanın."}},
      {"  Cpu Ram ", {"Bilinmeyen sorgu: cpu ram. battery/cpu/ram/disk/time/date/network/all kullanın."}},
      {"", {"Bilinmeyen sorgu: . battery/cpu/ram/disk/time/date/network/all kullanın."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    expect_lines(ask(c.query), c.lines);
  }
}

TEST_F(SysInfo, DateLineUsesEnglishNamesWhateverTheLocale) {
  // std::tm counts years from 1900, months from 0 and weekdays from Sunday as 0, so month 2 is
  // March and weekday 2 is Tuesday. The fields are set by hand; nothing here works out the weekday
  // from the date.
  std::tm tuesday{};
  tuesday.tm_year = 2025 - 1900;
  tuesday.tm_mon = 2;
  tuesday.tm_mday = 4;
  tuesday.tm_wday = 2;
  tuesday.tm_hour = 9;
  tuesday.tm_min = 5;
  tuesday.tm_sec = 7;
  EXPECT_EQ(format_clock("%d %B %Y, %A", tuesday), "04 March 2025, Tuesday");
  EXPECT_EQ(format_clock("%H:%M:%S", tuesday), "09:05:07");
  // "%%" becomes one per-cent sign, and a directive that format_clock does not know stays in the
  // text as written.
  EXPECT_EQ(format_clock("100%% %Q", tuesday), "100% %Q");
}

TEST_F(SysInfo, WithoutBatteryAndStatistics) {
  // A desktop: mains only. Off macOS there is no pmset road to try.
  std::filesystem::remove_all(dir_.path() / "sys/class/power_supply/BAT0");
  // The fake would offer a line with a per-cent sign, so taking the macOS road by mistake would
  // change the answer as well as leave recorded arguments.
  fake("pmset", "echo 'Now drawing from AC Power 50%'");
  EXPECT_EQ(ask("pil"), "Pil bilgisi alınamadı.");
  EXPECT_EQ(args_of("pmset"), "") << "pmset runs only on macOS";

  // An empty folder as the root: the facility exists but finds no files, and each section has to
  // answer with its own failure line.
  TempDir empty;
  SystemStats nothing(testing::roots_of(empty));
  expect_lines(sys_info_with("battery", &nothing).text, {"Pil bilgisi alınamadı."});
  expect_lines(sys_info_with("cpu", &nothing).text, {"CPU bilgisi alınamadı."});
  expect_lines(sys_info_with("ram", &nothing).text, {"RAM bilgisi alınamadı."});
  expect_lines(sys_info_with("network", &nothing).text, {"Ağ bağlantısı bulunamadı."});
  // Here there is no facility at all, and no df on PATH to stand in for it.
  expect_lines(sys_info_with("disk", nullptr).text, {"Disk bilgisi alınamadı."});
}

// Both commands would give a name, and the one from iwgetid wins. The blanks around it are
// trimmed.
TEST_F(SysInfo, LinuxWifiNameComesFirst) {
  fake("iwgetid", "echo '  HomeNet  '");
  fake("nmcli", "echo 'yes:Other'");
  EXPECT_EQ(ask("network"), "WiFi: HomeNet bağlı");
  EXPECT_EQ(args_of("iwgetid"), "-r\n");
}

TEST_F(SysInfo, LinuxWifiNameFromNetworkManager) {
  fake("iwgetid", "exit 255");  // iwgetid fails when no wireless interface is associated
  // In its terse output nmcli writes a colon inside a name as "\:". The literal passes through C++
  // and then the shell's printf, which prints "yes:Cafe\:5G"; the answer must hold "Cafe:5G",
  // neither cut at the second colon nor with the backslash left in. The network marked "no" is
  // passed over.
  fake("nmcli", "printf 'no:Neighbour\\nyes:Cafe\\\\:5G\\n'");
  EXPECT_EQ(ask("wifi"), "WiFi: Cafe:5G bağlı");
  EXPECT_EQ(args_of("nmcli"), "-t\n-f\nactive,ssid\ndev\nwifi\n");
}

TEST_F(SysInfo, LinuxNetworkFallsBackToTheDefaultRouteAddress) {
  // iwgetid is missing from PATH and nmcli lists no active network, so both wireless roads end
  // without a name.
  fake("nmcli", "printf 'no:Neighbour\\n'");
  EXPECT_EQ(ask("ağ"), NETWORK);

  // Without the route table there is no default route to take an address from, and the last road
  // fails too.
  std::filesystem::remove(dir_.path() / "proc/net/route");
  EXPECT_EQ(ask("ağ"), "Ağ bağlantısı bulunamadı.");
}

TEST_F(SysInfo, WindowsWifiNameFromNetsh) {
  // Set on top of the fixture's "Linux" for this test only.
  ScopedEnv windows("OSTREL_PLATFORM", "Windows");
  // The BSSID line also contains the letters SSID, and the lines end in CR LF: the answer must
  // take the network's name, without the carriage return.
  fake("netsh",
       "printf '    Name                   : Wi-Fi\\r\\n    State                  : connected\\r\\n"
       "    SSID                   : Office 5G\\r\\n    BSSID                  : aa:bb:cc:dd:ee:ff\\r\\n'");
  EXPECT_EQ(ask("network"), "WiFi: Office 5G bağlı");
  EXPECT_EQ(args_of("netsh"), "wlan\nshow\ninterfaces\n");

  // Replaces the first netsh. Its failure sends the question on to the address of the default
  // route.
  fake("netsh", "echo 'There is no wireless interface on the system.'; exit 1");
  EXPECT_EQ(ask("network"), NETWORK);
}

// macOS without the statistics facility: each section takes its command.
class SysInfoDarwin : public SysInfo {
 protected:
  // The base class is built first and sets "Linux"; this member then sets "Darwin" over it, and
  // being destroyed first it gives way before the base's value does.
  SysInfoDarwin() : darwin_("OSTREL_PLATFORM", "Darwin") {}
  ScopedEnv darwin_;
};

TEST_F(SysInfoDarwin, CommandRoads) {
  // The bodies are printf formats, so a per-cent sign is doubled and "\\t" prints a tab. The
  // answer keeps the tab inside the battery line but loses the blank at its start.
  fake("pmset",
       "printf \"Now drawing from 'AC Power'\\n -InternalBattery-0 (id=4653155)\\t85%%; charged; 0:00 remaining "
       "present: true\\n\"");
  fake("top",
       "printf 'Processes: 512 total, 3 running\\nLoad Avg: 1.95, 2.04, 2.10 \\nCPU usage: 5.12%% user, 10.25%% sys, "
       "84.62%% idle \\n'");
  fake("df",
       "printf 'Filesystem        Size    Used   Avail Capacity iused ifree %%iused  Mounted on\\n"
       "/dev/disk3s1s1   460Gi    10Gi   300Gi     4%%  404k  3.1G    0%%   /\\n'");
  fake("ipconfig", "echo ' 192.168.1.44 '");

  // With a null facility the battery line is the one holding a per-cent sign, the CPU line is the
  // "CPU usage" one, and the disk line is the second line of df. Memory has no command to turn to,
  // so its failure line is expected even here.
  const std::string answer = sys_info_with("all", nullptr).text;
  expect_lines(answer, {"Pil: -InternalBattery-0 (id=4653155)\t85%; charged; 0:00 remaining present: true",
                        "CPU: CPU usage: 5.12% user, 10.25% sys, 84.62% idle", "RAM bilgisi alınamadı.",
                        "Disk: /dev/disk3s1s1   460Gi    10Gi   300Gi     4%  404k  3.1G    0%   /",
                        std::string("^") + TIME, std::string("^") + DATE, "Ağ: IP 192.168.1.44"});
  EXPECT_EQ(args_of("pmset"), "-g\nbatt\n");
  // One sample, no processes listed and no delay between samples, so top ends by itself.
  EXPECT_EQ(args_of("top"), "-l\n1\n-n\n0\n-s\n0\n");
  EXPECT_EQ(args_of("df"), "-h\n/\n");
  EXPECT_EQ(args_of("ipconfig"), "getifaddr\nen0\n");
}

TEST_F(SysInfoDarwin, FailedCommandsGiveTheirLines) {
  fake("pmset", "echo 'Now drawing from AC Power'");  // a desktop Mac: no line with a per-cent sign
  // The text alone would do, but the exit status is 1: output of a failed command is not used.
  fake("top", "echo 'CPU usage: 1% user'; exit 1");
  fake("df", "echo 'Filesystem Size'");  // a single line
  fake("ipconfig", "exit 1");            // en0 has no address
  // A section that fails still gives its line, so the answer keeps seven lines and the clock and
  // date come through.
  expect_lines(sys_info_with("all", nullptr).text,
               {"Pil bilgisi alınamadı.", "CPU bilgisi alınamadı.", "RAM bilgisi alınamadı.", "Disk bilgisi alınamadı.",
                std::string("^") + TIME, std::string("^") + DATE, "Ağ bağlantısı bulunamadı."});
}

TEST_F(SysInfoDarwin, HungCommandIsCutOff) {
  // PATH holds only the fakes, hence the absolute path. exec turns the shell into sleep itself;
  // otherwise ending the shell could leave a child holding the output pipe open.
  fake("pmset",
       std::string("exec ") + (std::filesystem::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep") + " 30");
  CommandTimeLimits limits;
  limits.command = std::chrono::milliseconds(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sys_info_with("battery", nullptr, limits).text, "Pil bilgisi alınamadı.");
  // The command sleeps 30 s; cut off at its limit, it ends the call long before that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SysInfoDarwin, TheFacilityAnswersBeforeTheCommands) {
  // The fake says 10% and the sample machine 57%, so the answer itself shows which source was
  // used.
  fake("pmset", "echo ' -InternalBattery-0 10%'");
  EXPECT_EQ(ask("battery"), BATTERY);
  EXPECT_EQ(args_of("pmset"), "");
}

// Runs without the fixture, on the real machine and its PATH. A section without data still takes
// one line, so the count holds everywhere; only the memory and disk lines must have real figures.
// The ASSERT protects the indexing below it.
TEST(SysInfoPublic, AnswersOnThisMachine) {
  const auto lines = split_lines(sys_info("all").text);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(RAM: \d+\.\dGB / \d+\.\dGB kullanımda \(%\d+\))"))) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(DISK))) << lines[3];
}

}  // namespace
}  // namespace ostrel
