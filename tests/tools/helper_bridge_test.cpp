// The organizer helper bridge against real child processes: a fake swiftc and a fake open on
// PATH, a shell-script helper, real files in a private application and temporary folder.
#include <gtest/gtest.h>

#include <functional>

#include "organizer_fakes.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::OrganizerWorld;

// Drives the organizer helper bridge through a build and a launch, then judges it by its outcome
// and by the logs the fake programs leave behind. A request first makes sure the bundle is built
// and newer than the shipped source and property list, then starts the helper through open, and
// runs the executable directly when open gives no usable reply. The arguments carry the mode, an
// optional payload file and the reply file. Switches set on an OrganizerWorld decide how the fakes
// behave, so they must be set before the request. Tests that loop over cases build a fresh world
// per case, which keeps logs and compile counts from mixing.
class HelperBridgeTest : public ::testing::Test {
 protected:
  HelperBridgeTest() { world.set("OSTREL_PLATFORM", "Darwin"); }

  // The organizer helper's bridge as the tools build it, on the folders of this test.
  HelperBridge bridge() const {
    // A new bridge is made on each call, so a test that calls this twice relies on the files on
    // disk, not on the bridge object, to carry the state of the build.
    const HelperIdentity& identity = organizer_helper_identity();
    return HelperBridge(identity, make_app_bundle_road(identity, world.helpers(), world.cache()));
  }

  OrganizerWorld world;
};

// A successful build returns an empty text; the text is filled only when there is something to
// report.
TEST_F(HelperBridgeTest, FirstRunBuildsTheBundleWithItsCachesAndMode0755) {
  const HelperOutcome built = bridge().ensure_helper_binary();
  ASSERT_TRUE(built.ok) << built.text;
  EXPECT_EQ(built.text, "");
  EXPECT_TRUE(std::filesystem::is_directory(world.bundle() / "Contents" / "Resources"));
  EXPECT_TRUE(std::filesystem::is_directory(world.cache()));
  EXPECT_EQ(testing::read_text(world.bundle_plist()), "<plist>first</plist>");
  // The mask perms::all is 07777, so a set-user-ID, set-group-ID or sticky bit fails the
  // comparison as well as a wrong 0755.
  const auto perms = std::filesystem::status(world.executable()).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0755));

  // One compile logs three lines: its arguments, the two module cache variables and the property
  // list found in the bundle at that moment. Three lines in total therefore also mean a single
  // compile.
  const auto lines = world.log_lines("swiftc.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "args=" + world.source().string() + " -o " + world.executable().string());
  // Both cache variables must name the bridge's own cache folder, the one checked above to exist
  // after the build.
  EXPECT_EQ(lines[1], "clang=" + world.cache().string() + " swift=" + world.cache().string());
  EXPECT_EQ(lines[2], "plist=<plist>first</plist>") << "the bundle's Info.plist is written before the compile";
}

// After a build "a minute ago", which change of the shipped files makes the next two requests
// compile exactly once, with the bundle's Info.plist refreshed before the compile.
TEST_F(HelperBridgeTest, ChangedShippedFilesRebuildExactlyOnce) {
  // The change is applied once the build has been found up to date; plist_at_compile is what the
  // fake compiler must then see in the bundle.
  struct Case {
    const char* name;
    std::function<void(OrganizerWorld&)> change;
    const char* plist_at_compile;
  };
  // The second argument of age is seconds relative to now. Shipped files start at -120 and built
  // files at -60, so a change at -30 is newer than the build and must make it stale.
  const std::vector<Case> cases = {
      {"source touched", [](OrganizerWorld& w) { OrganizerWorld::age(w.source(), -30); }, "<plist>first</plist>"},
      {"property list edited",
       [](OrganizerWorld& w) {
         w.write_plist("<plist>second</plist>");
         OrganizerWorld::age(w.plist(), -30);
       },
       "<plist>second</plist>"},
      {"bundle plist older than the source, executable new",
       [](OrganizerWorld& w) {
         // Here the source is at -30, the executable at 0 and the bundle's property list still at
         // -60. The executable alone looks up to date, so this case fails if staleness is judged
         // without the property list in the bundle.
         OrganizerWorld::age(w.source(), -30);
         OrganizerWorld::age(w.executable(), 0);
       },
       "<plist>first</plist>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrganizerWorld fresh;
    fresh.set("OSTREL_PLATFORM", "Darwin");
    HelperIdentity identity = organizer_helper_identity();
    const HelperBridge b(identity, make_app_bundle_road(identity, fresh.helpers(), fresh.cache()));
    // The shipped files are aged before the build and the built files after it. The gaps of 30
    // seconds or more keep the result independent of file time resolution and of how fast the test
    // runs.
    OrganizerWorld::age(fresh.source(), -120);
    OrganizerWorld::age(fresh.plist(), -120);
    ASSERT_TRUE(b.ensure_helper_binary().ok);
    OrganizerWorld::age(fresh.executable(), -60);
    OrganizerWorld::age(fresh.bundle_plist(), -60);
    // Proves the starting point: without a change, a second request must not compile. Otherwise
    // the count of 2 below could come from a needless rebuild.
    ASSERT_TRUE(b.ensure_helper_binary().ok);
    ASSERT_EQ(fresh.compile_count(), 1) << "nothing changed since the build";

    c.change(fresh);
    // The first request must compile and the second must find everything up to date: 1 earlier
    // compile + 1 = 2. A rebuild that left the bundle's property list at its old time would
    // compile again and give 3.
    ASSERT_TRUE(b.ensure_helper_binary().ok);
    ASSERT_TRUE(b.ensure_helper_binary().ok);
    EXPECT_EQ(fresh.compile_count(), 2);
    // The property list line is the last of the three a compile logs, so the end of the log
    // belongs to the latest compile.
    EXPECT_EQ(fresh.log_lines("swiftc.log").back(), std::string("plist=") + c.plist_at_compile);
  }
}

// Three requests, two compiles: the failed one, the successful retry, and none for the third. A
// failed build that passed for finished would leave the count at 1.
TEST_F(HelperBridgeTest, FailedCompileLeavesTheBundleStaleSoTheNextRequestCompilesAgain) {
  world.set("FAKE_SWIFTC", "silent");
  EXPECT_FALSE(bridge().ensure_helper_binary().ok);
  world.set("FAKE_SWIFTC", "ok");
  EXPECT_TRUE(bridge().ensure_helper_binary().ok);
  EXPECT_TRUE(bridge().ensure_helper_binary().ok);
  EXPECT_EQ(world.compile_count(), 2);
}

TEST_F(HelperBridgeTest, ModeWithoutPayloadGetsTwoArgumentsAndWithPayloadThree) {
  world.set("FAKE_REPLY", R"({"ok": true})");
  const HelperOutcome plain = bridge().run_helper("today");
  ASSERT_TRUE(plain.ok) << plain.text;
  EXPECT_EQ(plain.text, R"({"ok": true})");

  // ordered_json keeps keys in insertion order, where the library's default json type would sort
  // them as all_day, start_iso, title. The exact payload text compared below depends on it.
  ordered_json payload = ordered_json::object();
  payload["title"] = "Diş hekimi";
  payload["start_iso"] = "2026-04-13T09:00";
  payload["all_day"] = false;
  ASSERT_TRUE(bridge().run_helper("create_event", payload, 25s).ok);

  // The first request logs three lines (launch, mode, reply file) and the second four (launch,
  // mode, payload file, reply file), hence 7. argc leaves out the program itself, and the reply
  // file comes last in both forms.
  const auto lines = world.log_lines("helper.log");
  ASSERT_EQ(lines.size(), 7u) << world.log("helper.log");
  EXPECT_EQ(lines[0], "via=open argc=2");
  EXPECT_EQ(lines[1], "today");
  EXPECT_EQ(std::filesystem::path(lines[2]).parent_path(), world.temp());
  // rfind with position 0 can only match at the start, so a result of 0 means the name begins with
  // the prefix.
  EXPECT_EQ(std::filesystem::path(lines[2]).filename().string().rfind("ostrel-calendar-", 0), 0u);
  EXPECT_EQ(lines[3], "via=open argc=3");
  EXPECT_EQ(lines[4], "create_event");
  EXPECT_EQ(std::filesystem::path(lines[5]).filename().string().rfind("ostrel-helper-payload-", 0), 0u);
  EXPECT_EQ(std::filesystem::path(lines[5]).extension(), ".json");
  EXPECT_EQ(std::filesystem::path(lines[6]).filename().string().rfind("ostrel-calendar-", 0), 0u);
  // Keys in the caller's order, non-ASCII text as it is.
  EXPECT_EQ(world.log("payload.json"), R"({"title":"Diş hekimi","start_iso":"2026-04-13T09:00","all_day":false})");

  // The log holds the arguments of both launches; the fixed part before the mode is checked on the
  // first. With -W open waits for the application to exit, so the reply can be read afterwards,
  // and -n starts a new instance even if one is running.
  const auto open_lines = world.log_lines("open.log");
  ASSERT_GE(open_lines.size(), 5u);
  EXPECT_EQ(open_lines[0], "-W");
  EXPECT_EQ(open_lines[1], "-n");
  EXPECT_EQ(open_lines[2], world.bundle().string());
  EXPECT_EQ(open_lines[3], "--args");
  // Three modes are logged: one reply file for the first request, a payload and a reply file for
  // the second.
  EXPECT_EQ(world.log("modes.log"), "600\n600\n600\n") << "the request files are the user's alone";
  EXPECT_TRUE(world.temp_files().empty()) << "both temporary files are removed after the request";
}

// Which channel the reply is taken from, and when the executable is run directly.
TEST_F(HelperBridgeTest, ReplyChoiceBetweenFileStandardOutputAndTheDirectRun) {
  // env holds the switches for the fakes; text is the reply when ok is true and the error message
  // when it is false.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    bool ok;
    const char* text;
    const char* runs;  // which launches started the helper ("open": through open; a failing open starts none)
  };
  // The order of choice is the reply file, then what open printed if it exited with 0, then a
  // direct run. Replies and error texts are trimmed, so " kaboom \n" becomes "kaboom". A helper
  // that succeeds without writing anything is started twice, since the empty answer through open
  // leads to the direct run. In the last case the text looks like a reply, and only ok tells the
  // caller it is not.
  const std::vector<Case> cases = {
      {"file wins over what open printed",
       {{"FAKE_OPEN", "chatter"}, {"FAKE_REPLY", "  {\"from\": \"file\"}\n"}},
       true,
       "{\"from\": \"file\"}",
       "open"},
      {"file wins over the helper's standard output",
       {{"FAKE_REPLY", "{\"from\": \"file\"}"}, {"FAKE_STDOUT", "{\"from\": \"stdout\"}"}},
       true,
       "{\"from\": \"file\"}",
       "open"},
      {"empty file, open exits 0: its standard output",
       {{"FAKE_STDOUT", " {\"from\": \"stdout\"} "}},
       true,
       "{\"from\": \"stdout\"}",
       "open"},
      {"open fails with output and no file: direct run",
       {{"FAKE_OPEN", "fail"}, {"FAKE_REPLY", "{\"ok\": true}"}},
       true,
       "{\"ok\": true}",
       "direct"},
      {"open fails, direct run answers on standard output",
       {{"FAKE_OPEN", "fail"}, {"FAKE_STDOUT", "{\"ok\": 1}"}},
       true,
       "{\"ok\": 1}",
       "direct"},
      {"helper exits 0 and writes nothing: empty success", {}, true, "", "open+direct"},
      {"direct run fails: its standard error",
       {{"FAKE_OPEN", "fail"}, {"FAKE_HELPER_EXIT", "3"}, {"FAKE_STDERR", " kaboom \n"}, {"FAKE_STDOUT", "out"}},
       false,
       "kaboom",
       "direct"},
      {"direct run fails: its standard output when standard error is empty",
       {{"FAKE_OPEN", "fail"}, {"FAKE_HELPER_EXIT", "3"}, {"FAKE_STDOUT", "only stdout"}},
       false,
       "only stdout",
       "direct"},
      {"direct run fails silently",
       {{"FAKE_OPEN", "fail"}, {"FAKE_HELPER_EXIT", "3"}},
       false,
       "Organizer helper calismadi.",
       "direct"},
      {"standard output of a failing direct run is no reply",
       {{"FAKE_HELPER_EXIT", "2"}, {"FAKE_STDOUT", "{\"ok\": true}"}},
       false,
       "{\"ok\": true}",
       "open+direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrganizerWorld fresh;
    fresh.set("OSTREL_PLATFORM", "Darwin");
    for (const auto& [name, value] : c.env) fresh.set(name, value);
    // The bridge comes from the program's own factory here, not from the fixture's bridge(), and
    // must pick up the fresh world's folders and switches.
    const HelperOutcome outcome = organizer_helper_bridge().run_helper("agenda");
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.text, c.text);
    std::string runs;
    for (const auto& line : fresh.log_lines("helper.log")) {
      // In "via=open argc=2" the blank is at index 8, so substr(4, 4) gives "open". Two launches
      // join in log order as "open+direct".
      if (line.rfind("via=", 0) == 0) runs += (runs.empty() ? "" : "+") + line.substr(4, line.find(' ') - 4);
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_TRUE(fresh.temp_files().empty());
  }
}

TEST_F(HelperBridgeTest, DirectRunGetsTheSameThreeArguments) {
  world.set("FAKE_OPEN", "fail");
  world.set("FAKE_REPLY", "{}");
  // A braced list holding one pair whose first element is a string becomes an object, here
  // {"query":"today"}, not an array.
  ordered_json payload = {{"query", "today"}};
  ASSERT_TRUE(bridge().run_helper("reminders_list", payload, 25s).ok);
  const auto lines = world.log_lines("helper.log");
  // Four lines are one launch with a payload: the failing open logs its own arguments but starts
  // no helper.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "via=direct argc=3");
  EXPECT_EQ(lines[1], "reminders_list");
  // Indexes 0 to 3 of the open log are -W, -n, the bundle and --args, so the helper's arguments
  // begin at 4. Equal paths show that the direct run reuses the request's files.
  EXPECT_EQ(world.log_lines("open.log")[4], "reminders_list");
  EXPECT_EQ(world.log_lines("open.log")[5], lines[2]) << "the payload path is passed to both launches";
  EXPECT_EQ(world.log_lines("open.log")[6], lines[3]);
}

TEST_F(HelperBridgeTest, TimeOutsLeaveNoTemporaryFileBehind) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
  };
  for (const Case& c :
       {Case{"open hangs", "FAKE_OPEN", "sleep"}, Case{"direct run hangs", "FAKE_HELPER_SLEEP", "30"}}) {
    SCOPED_TRACE(c.name);
    OrganizerWorld fresh;
    fresh.set(c.variable, c.value);
    // The direct run is reached only after open has failed, so a hanging helper needs this second
    // switch to be tested on that path.
    if (std::string(c.variable) == "FAKE_HELPER_SLEEP") fresh.set("FAKE_OPEN", "fail");
    const HelperOutcome outcome =
        organizer_helper_bridge().run_helper("delete_event", ordered_json{{"title", "A"}}, 400ms);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Organizer helper istegi zaman asimina ugradi.");
    EXPECT_TRUE(fresh.temp_files().empty());
  }
}

// Every failure of the build and the launch, with its message.
TEST_F(HelperBridgeTest, FailureMessages) {
  // prefix_only is for messages that end in an error text from the system; helper_started marks
  // failures found only after the helper has run.
  struct Case {
    const char* name;
    std::function<void(OrganizerWorld&)> setup;
    const char* text;
    bool prefix_only = false;
    bool helper_started = false;
  };
  namespace fs = std::filesystem;
  // The setups break one step each, from the shipped files through the compiler and open to the
  // reply. A folder with something in it stands where the bundle's property list belongs, so the
  // file cannot be written there. A missing open is an error in itself, unlike an open that fails:
  // no direct run follows it.
  const std::vector<Case> cases = {
      {"source missing", [](OrganizerWorld& w) { fs::remove(w.source()); }, "Takvim helper kaynak dosyasi bulunamadi."},
      {"property list missing", [](OrganizerWorld& w) { fs::remove(w.plist()); },
       "Takvim helper plist dosyasi bulunamadi."},
      {"no compiler", [](OrganizerWorld& w) { fs::remove(w.bin() / "swiftc"); }, "swiftc bulunamadi."},
      {"compiler hangs", [](OrganizerWorld& w) { w.set("FAKE_SWIFTC", "sleep"); },
       "Takvim helper binary derlenirken zaman asimina ugradi."},
      {"compiler error on standard error", [](OrganizerWorld& w) { w.set("FAKE_SWIFTC", "stderr"); },
       "error: expected expression"},
      {"compiler error on standard output", [](OrganizerWorld& w) { w.set("FAKE_SWIFTC", "stdout"); },
       "compiler said this"},
      {"compiler fails silently", [](OrganizerWorld& w) { w.set("FAKE_SWIFTC", "silent"); },
       "Swift helper binary derlenemedi."},
      {"bundle plist cannot be written",
       [](OrganizerWorld& w) { fs::create_directories(w.bundle_plist() / "blocked"); },
       "Takvim helper binary derlenemedi: ", true},
      {"no open", [](OrganizerWorld& w) { fs::remove(w.bin() / "open"); },
       "Organizer helper calistirilamadi: program not found: open"},
      {"temporary folder missing", [](OrganizerWorld& w) { w.set("TMPDIR", (w.dir().path() / "gone").string()); },
       "Organizer helper calistirilamadi: ", true},
      {"reply bigger than a reply may be",
       [](OrganizerWorld& w) {
         const auto big = w.dir().path() / "big.json";
         {
           // The inner scope closes the stream, so the whole file is on disk before the helper
           // reads it.
           std::ofstream out(big, std::ios::binary);
           const std::string block(1 << 20, ' ');
           // Writes one block of 1 MiB more than the limit holds in whole blocks: a limit of 4 MiB
           // would give 5. The content is all blanks, so the size must be checked before trimming,
           // which would leave an empty reply.
           for (std::uintmax_t i = 0; i <= MAX_HELPER_REPLY_BYTES >> 20; ++i) out << block;
         }
         w.set("FAKE_REPLY_FILE", big.string());
       },
       "Organizer helper yaniti cok buyuk.", false, true},
      {"reply on standard output bigger than a reply may be",
       [](OrganizerWorld& w) {
         const auto big = w.dir().path() / "big.json";
         {
           std::ofstream out(big, std::ios::binary);
           const std::string block(1 << 20, ' ');
           for (std::uintmax_t i = 0; i <= MAX_HELPER_REPLY_BYTES >> 20; ++i) out << block;
         }
         // The same oversized text goes through standard output, since the limit has to hold for
         // both channels.
         w.set("FAKE_STDOUT_FILE", big.string());
       },
       "Organizer helper yaniti cok buyuk.", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrganizerWorld fresh;
    c.setup(fresh);
    // A copy, so that a shorter compile time-out stays within its own case.
    HelperIdentity identity = organizer_helper_identity();
    // Short only where the compiler hangs: a busy machine may take a while to run the others.
    if (std::string(c.name) == "compiler hangs") identity.compile_timeout = 400ms;
    const HelperBridge b(identity, make_app_bundle_road(identity, fresh.helpers(), fresh.cache()));
    // run_helper is called without ensure_helper_binary before it, so build failures must come
    // back through the same outcome as launch failures.
    const HelperOutcome outcome = b.run_helper("today");
    EXPECT_FALSE(outcome.ok);
    if (c.prefix_only) {
      EXPECT_EQ(outcome.text.rfind(c.text, 0), 0u) << outcome.text;
      EXPECT_GT(outcome.text.size(), std::string(c.text).size()) << "the error's own text follows";
    } else {
      EXPECT_EQ(outcome.text, c.text);
    }
    // An empty helper log proves that the request ended before a launch, not merely that it
    // returned the right message.
    if (!c.helper_started) {
      EXPECT_EQ(fresh.log("helper.log"), "") << "no helper runs after this failure";
    }
  }
}

// The shipped helper must match what the bridge builds and starts.
TEST(ShippedOrganizerHelper, NamesMatchTheBridge) {
  const std::filesystem::path helpers = std::filesystem::path(OSTREL_TEST_SOURCE_DIR) / "helpers";
  const HelperIdentity& identity = organizer_helper_identity();
  ASSERT_TRUE(std::filesystem::is_regular_file(helpers / identity.source_file));
  const std::string plist = testing::read_text(helpers / identity.plist_file);
  // The line break and the single tab are part of the match, which ties each key to the value
  // directly below it. A reformatted property list fails here even if its meaning is unchanged.
  for (const std::string& entry :
       {"<key>CFBundleExecutable</key>\n\t<string>" + identity.executable_name + "</string>",
        std::string("<key>CFBundleDisplayName</key>\n\t<string>OSTREL Calendar Helper</string>"),
        std::string("<key>NSCalendarsFullAccessUsageDescription</key>"),
        std::string("<key>NSRemindersFullAccessUsageDescription</key>")}) {
    EXPECT_NE(plist.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(identity.bundle_name, "OSTREL Calendar Helper.app");
}

// The Linux road: the helper program is started directly, once, with the same arguments and
// reply choice; a missing or non-executable program is reported before any file is made.
TEST_F(HelperBridgeTest, DirectRoadStartsTheProgramItselfOnce) {
  // The same fake helper script serves as the program, so its log lines can be read as in the
  // bundle tests.
  const std::filesystem::path program = world.dir().command("linux-helper", testing::FAKE_HELPER_SCRIPT);
  // This road has no bundle or cache; the temporary folder is passed in explicitly. The text given
  // to the road is the message for a program that cannot be started, and is not expected while the
  // program exists.
  const HelperBridge direct(organizer_helper_identity(), make_direct_road(program, "yok"), world.temp());

  world.set("FAKE_REPLY", R"({"ok": true, "events": []})");
  const HelperOutcome listed = direct.run_helper("today");
  EXPECT_TRUE(listed.ok);
  EXPECT_EQ(listed.text, R"({"ok": true, "events": []})");
  const HelperOutcome created = direct.run_helper("create_event", ordered_json{{"title", "Diş"}}, 25s);
  EXPECT_TRUE(created.ok);
  const auto lines = world.log_lines("helper.log");
  // Again 3 + 4 lines: had either request started the program a second time, there would be more.
  ASSERT_EQ(lines.size(), 7u) << world.log("helper.log");
  EXPECT_EQ(lines[0], "via=direct argc=2");
  EXPECT_EQ(lines[1], "today");
  EXPECT_EQ(lines[3], "via=direct argc=3");
  EXPECT_EQ(lines[4], "create_event");
  EXPECT_EQ(testing::read_text(world.dir().path() / "log" / "payload.json"), R"({"title":"Diş"})");
  EXPECT_TRUE(world.temp_files().empty());
  EXPECT_EQ(world.log("open.log"), "") << "no launcher on this road";

  // Removes the reply set above, which would otherwise still be written to the file. With no reply
  // and exit code 1, standard error becomes the message.
  world.set("FAKE_REPLY", std::nullopt);
  world.set("FAKE_STDERR", "store said no");
  world.set("FAKE_HELPER_EXIT", "1");
  EXPECT_EQ(direct.run_helper("today").text, "store said no");
  EXPECT_FALSE(direct.run_helper("today").ok);

  // world.source() is an ordinary file that exists but cannot be executed, so checking for
  // existence alone would let it through.
  for (const std::filesystem::path& absent : {world.dir().path() / "none", world.source()}) {
    SCOPED_TRACE(absent.string());  // missing, and present without the execute bit
    const HelperBridge missing(organizer_helper_identity(), make_direct_road(absent, "Organizer helper bulunamadi."),
                               world.temp());
    const HelperOutcome run = missing.run_helper("today");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text, "Organizer helper bulunamadi.");
    EXPECT_TRUE(world.temp_files().empty());
  }
}

}  // namespace
}  // namespace ostrel
