/*
 * Calls the document commands through their handlers and checks the files, permissions and started
 * programs that result. DocumentExport fills the cache, generates documents into the private
 * export folder and then makes that folder, the disk or the opener misbehave. AppDetection points
 * the application root at a temporary folder and checks that open_in_app accepts only exported
 * files and detected applications. Openers run without being waited for, so tests poll the
 * opener's log with wait_for_line() and delete it before they expect a new line or none at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>

#include "documents/apps.hpp"
#include "documents/commands.hpp"
#include "documents/export.hpp"
#include "documents/formats.hpp"
#include "documents_fixture.hpp"
#include "support/invoke.hpp"
#include "support/small_disk.hpp"
#include "support/special_files.hpp"
#include "util/build_config.hpp"

using namespace orlo;
using namespace orlo::testing;
using json = nlohmann::json;

namespace {

// lstat reports on a link itself rather than on its target. The mask drops the file type bits, so
// the result compares directly with values such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

class DocumentExport : public DocumentsTest {
 protected:
  Result<json> generate(const std::string& type, const std::string& format, const std::string& with = "") {
    return call_handler(app_, documents::cmd_generate_document, "generate_document",
                {{"docType", type}, {"format", format}, {"openWith", with}});
  }
};

TEST_F(DocumentExport, EachKindIsWrittenPrivatelyAndOpened) {
  exec(kBusinessRows);
  // The documents are about Acme although beta shop was inserted first, so the client is not
  // chosen by insertion order. HTML output escapes the angle brackets of its name. CSV output
  // quotes fields that hold a comma, a quote or a line break, and doubles inner quotes.
  struct Case {
    std::string type, format, ext;
    // Numbers follow from the planted rows. The leads are worth 1234.5 + 1500 = 2734.5, shown as
    // $2734. The changes 12.34, -0.25 and 0 become +12.3%, -0.2% and +0.0% in the report, while
    // CSV omits the plus and percent signs. A NULL change leaves an empty field, and a value
    // starting with "=" gets an apostrophe in front so that a spreadsheet takes it as text, not as
    // a formula.
    std::vector<std::string> contains;
    std::vector<std::string> lacks;
  } cases[] = {
      {"invoice", "html", "html", {"<title>Invoice INV-", "Acme &lt;Co&gt;", "rankpilot \u2014 Monthly Subscription"}, {"beta shop"}},
      {"lead_export", "csv", "csv", {"\"Smith, John\"", "\"Say \"\"Hi\"\" Ltd\"", ",1234.5,", ",1500,", "\"Line\nBreak\""}, {"Not Acme"}},
      {"lead_export", "html", "html", {"2 leads &middot; Total value: $2734 &middot;", "$1234</td>"}, {"Not Acme"}},
      {"client_report", "html", "html", {"<h2>AI Insights</h2>", "Rank up", "[CRITICAL]</strong>", "+12.3%", "-0.2%", "+0.0%"}, {"Other client"}},
      {"metrics_summary", "csv", "csv", {"Visitors,\"12,400\",12.3,30d,rankpilot\n", "Bounce,41%,-0.2,", "Leads,'=SUM(A1),,7d"}, {}},
      {"metrics_summary", "html", "html", {"<title>Client Report \u2014 Acme &lt;Co&gt;</title>"}, {}},
  };
  for (const auto& c : cases) {
    // Without this, the line left by the previous case would satisfy wait_for_line() at once.
    fs::remove(opened());
    auto path = generate(c.type, c.format);
    ASSERT_TRUE(path) << c.type << "/" << c.format << ": " << path.error();
    const fs::path file = path->get<std::string>();
    EXPECT_EQ(file.parent_path(), exports());
    EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("ORLO_" + c.type + "_\\d{8}_\\d{6}\\." + c.ext)))
        << file;
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string text = read_text(file);
    for (const auto& want : c.contains) EXPECT_NE(text.find(want), std::string::npos) << c.type << ": " << want;
    for (const auto& no : c.lacks) EXPECT_EQ(text.find(no), std::string::npos) << c.type << ": " << no;
    // The recorder prints a bar after each argument, so a single bar at the end means the path
    // arrived whole as one argument.
    EXPECT_EQ(wait_for_line(opened()), file.string() + "|\n") << "xdg-open gets the file as its only argument";
  }
  EXPECT_EQ(mode_of(exports()), 0700u);
}

TEST_F(DocumentExport, FailuresAndWhatTheyLeaveBehind) {
  auto none = generate("invoice", "html");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No client data available");
  // Missing client data is noticed before the export folder is created.
  EXPECT_FALSE(fs::exists(exports()));

  exec(kBusinessRows);
  // Type names are case-sensitive, and a type with path parts is refused like any unknown one.
  // Unlike the case without clients, the folder exists after these failures but stays empty.
  for (auto [type, format] : std::vector<std::pair<std::string, std::string>>{
           {"invoice", "csv"}, {"Invoice", "html"}, {"client_report", "csv"}, {"../x", "html"}}) {
    auto r = generate(type, format);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unsupported: " + type + "/" + format);
  }
  EXPECT_TRUE(fs::is_directory(exports()));
  EXPECT_TRUE(fs::is_empty(exports()));

  // Without readable insights or activity the report is still written, without those parts.
  exec("DROP TABLE insights; DROP TABLE activity_feed;");
  auto report = generate("client_report", "html");
  ASSERT_TRUE(report) << report.error();
  auto text = read_text(report->get<std::string>());
  EXPECT_EQ(text.find("AI Insights"), std::string::npos);
  EXPECT_EQ(text.find("Recent Activity"), std::string::npos);
  EXPECT_NE(text.find("Active Alerts"), std::string::npos);

  // No opener: the command fails, the file stays.
  ScopedEnv no_opener("PATH", (data_.path() / "empty").string());
  // PATH now names a folder that was not created, so xdg-open cannot be found.
  auto unopened = generate("invoice", "html");
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "Failed to open: No such file or directory");
  // The two files are the report from above and the invoice that could not be opened.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports()), fs::directory_iterator()), 2);

  // The exception destroys the guard while the stack unwinds, which marks the lock as poisoned.
  // This comes last because generate() can no longer get at the cache afterwards.
  auto poisoned = [&] {
    try {
      auto guard = state_->conn.lock();
      throw std::runtime_error("fail inside");
    } catch (const std::runtime_error&) {
    }
  };
  poisoned();
  auto locked = generate("invoice", "html");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "DB lock error: poisoned lock: another task failed inside");
}

TEST_F(DocumentExport, AnExportFolderSomeoneElsePreparedIsRefused) {
  exec(kBusinessRows);
  TempDir elsewhere;
  // The link leads to an existing folder of the same user, so the refusal must come from looking
  // at the link itself and not at its target.
  fs::create_symlink(elsewhere.path(), exports());
  auto r = generate("invoice", "html");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("is not a folder owned by this user"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Our own folder, left open by someone, with a link, a pipe or a device planted under the
  // names the next exports will take: refused, nothing followed or replaced, and the folder is
  // made private again.
  for (const auto& f : special_files()) {
    // remove_all does not follow links, so the first round removes only the link made above and
    // leaves its target alone.
    fs::remove_all(exports());
    fs::create_directory(exports());
    fs::permissions(exports(), fs::perms::all);
    const std::time_t now = std::time(nullptr);
    std::vector<fs::path> names;
    // File names carry the time to the second. Planting three in a row covers an export that
    // starts up to two seconds after now was read.
    for (int k = 0; k < 3; ++k)
      names.push_back(exports() / ("ORLO_invoice_" + documents::export_timestamp(now + k) + ".html"));
    bool made = true;
    for (const auto& name : names) made = made && make_special_file(f, name, elsewhere.path() / "planted");
    // Some kinds, such as devices, need special rights. Such a kind is reported and passed over so
    // that the remaining ones are still checked.
    if (!made) {
      std::printf("not checked here: this user cannot make %s\n", f.kind);
      continue;
    }
    auto planted = generate("invoice", "html");
    ASSERT_FALSE(planted) << f.kind;
    EXPECT_NE(planted.error().find(" is " + std::string(f.kind) + ", not a regular file: nothing was written"),
              std::string::npos)
        << planted.error();
    EXPECT_FALSE(fs::exists(elsewhere.path() / "planted"));
    // symlink_status looks at the entry itself, so a planted link still counts as a link and not
    // as whatever it points to.
    for (const auto& name : names) EXPECT_EQ(fs::symlink_status(name).type(), f.type) << f.kind;
    EXPECT_EQ(mode_of(exports()), 0700u);
  }
}

// The names the next exports of an invoice take, now and in the seconds after.
std::vector<fs::path> next_invoice_names(const fs::path& folder) {
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> names;
  // Adding k to the time rather than to the text lets the name roll over correctly at the end of a
  // minute or a day.
  for (int k = 0; k < 3; ++k)
    names.push_back(folder / ("ORLO_invoice_" + documents::export_timestamp(now + k) + ".html"));
  return names;
}

TEST_F(DocumentExport, AHardLinkUnderTheNextNameIsReplacedNotWrittenThrough) {
  exec(kBusinessRows);
  fs::create_directory(exports());
  const fs::path outside = data_.path() / "outside.html";
  write_text(outside, "the user's page");
  // A hard link shares its content with outside.html, so writing into the existing file would
  // change the user's page. Only putting a new file under the name avoids that.
  for (const auto& name : next_invoice_names(exports())) fs::create_hard_link(outside, name);
  auto path = generate("invoice", "html");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(read_text(outside), "the user's page");
  EXPECT_NE(read_text(path->get<std::string>()).find("<title>Invoice INV-"), std::string::npos);
  // A count of one shows that the export is a file of its own, no longer tied to outside.html.
  EXPECT_EQ(fs::hard_link_count(path->get<std::string>()), 1u);
  EXPECT_EQ(mode_of(path->get<std::string>()), 0600u);
}

TEST_F(DocumentExport, AFullDiskLeavesTheFilesThatWereThere) {
  exec(kBusinessRows);
  SmallDisk disk(exports(), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto names = next_invoice_names(exports());
  // The older files have to be written before the disk is filled, while there is still room for
  // them.
  for (const auto& name : names) write_text(name, "older");
  ASSERT_TRUE(disk.fill(0));
  auto r = generate("invoice", "html");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(": No space left on device (os error 28): nothing was written"), std::string::npos)
      << r.error();
  for (const auto& name : names) EXPECT_EQ(read_text(name), "older") << name;
  // Three older files plus one entry from preparing the disk make four; a partial file from the
  // failed export would be a fifth.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports()), fs::directory_iterator()), 4) << "nothing left behind";
  EXPECT_FALSE(fs::exists(opened())) << "a failed export is not opened";
}

class AppDetection : public DocumentsTest {
 protected:
  // The base set-up comes first because it builds the cache and the opener. apps_root is shared by
  // the whole process, so the old value is kept for TearDown; otherwise later tests would search a
  // deleted folder.
  void SetUp() override {
    DocumentsTest::SetUp();
    saved_ = build_config().apps_root;
    build_config().apps_root = apps_.path().string();
  }
  void TearDown() override { build_config().apps_root = saved_; }
  // The leading slash is cut off because joining a path with an absolute one discards the left
  // side, which would place the entry outside the temporary root.
  void install(const std::string& rel, bool as_folder = true) {
    if (as_folder)
      fs::create_directories(apps_.path() / rel.substr(1));
    else
      write_text(apps_.path() / rel.substr(1), "");
  }
  TempDir apps_;
  std::string saved_;
};

TEST_F(AppDetection, FirstPresentPathOfEachCandidateInTableOrder) {
  // Finding no applications is a success with an empty list, not an error.
  EXPECT_EQ(*call_handler(app_, documents::cmd_detect_apps, "detect_apps", json::object()), json::array());
  install("/Applications/Adobe Photoshop 2025/Adobe Photoshop 2025.app");
  install("/Applications/Adobe Photoshop 2024/Adobe Photoshop 2024.app");
  install("/Applications/Adobe Acrobat.app");
  install("/Applications/Microsoft Teams classic.app");
  install("/Applications/Microsoft Teams.app");
  install("/Applications/Pages.app", false);  // a plain file counts
  auto apps = call_handler(app_, documents::cmd_detect_apps, "detect_apps", json::object());
  ASSERT_TRUE(apps);
  const std::string root = apps_.path().string();
  // The order does not follow installation: Acrobat was installed after Photoshop but is listed
  // before it. Photoshop appears once, with the 2025 path, although the 2024 folder exists too.
  EXPECT_EQ(*apps, (json{
                       {{"id", "teams"}, {"name", "Microsoft Teams.app"}, {"path", root + "/Applications/Microsoft Teams.app"}, {"category", "microsoft"}},
                       {{"id", "teams-classic"}, {"name", "Microsoft Teams"}, {"path", root + "/Applications/Microsoft Teams classic.app"}, {"category", "microsoft"}},
                       {{"id", "acrobat"}, {"name", "Adobe Acrobat"}, {"path", root + "/Applications/Adobe Acrobat.app"}, {"category", "adobe"}},
                       {{"id", "photoshop"}, {"name", "Adobe Photoshop"}, {"path", root + "/Applications/Adobe Photoshop 2025/Adobe Photoshop 2025.app"}, {"category", "adobe"}},
                       {{"id", "pages"}, {"name", "Pages"}, {"path", root + "/Applications/Pages.app"}, {"category", "apple"}},
                   }));
  build_config().apps_root.clear();
  EXPECT_EQ(documents::detect_apps().size(), 0u) << "a plain Linux machine has none of them";
}

TEST_F(AppDetection, TheOpenerTakesExportsAndDetectedApplicationsOnly) {
  exec(kBusinessRows);
  auto exported = call_handler(app_, documents::cmd_generate_document, "generate_document",
                       {{"docType", "invoice"}, {"format", "html"}, {"openWith", ""}});
  ASSERT_TRUE(exported) << exported.error();
  const std::string file = exported->get<std::string>();
  // The export's own opening has to be recorded before the log is deleted further down. A line
  // arriving late would recreate the log and break the final check.
  wait_for_line(opened());

  // A detected application is started with the file as its one argument.
  const fs::path app_log = data_.path() / "app.log";
  install("/Applications", true);
  // The recording script stands in for Pages.app as a plain file, which detection accepts, so this
  // path may be started.
  auto pages = recording_opener(apps_.path() / "Applications", "Pages.app", app_log);
  auto open = [&](const std::string& path, const std::string& app) {
    return call_handler(app_, documents::cmd_open_in_app, "open_in_app", {{"path", path}, {"appPath", app}});
  };
  ASSERT_TRUE(open(file, pages.string()));
  EXPECT_EQ(wait_for_line(app_log), file + "|\n");

  fs::remove(opened());
  write_text(data_.path() / "project" / "notes.desktop", "[Desktop Entry]\n");
  // The link has an export-like name inside the export folder but leads outside it. A check of the
  // path's text alone would let it through.
  fs::create_symlink(data_.path() / "project" / "notes.desktop", exports() / "link.html");
  // The first two cases pair a valid export with a program that exists but is not in the table,
  // and with one that is not installed. The other four leave the application empty and vary the
  // path: a file outside, a link leading outside, a relative path and the export folder itself.
  struct Case {
    std::string path, app, error;
  } cases[] = {
      {file, "/usr/bin/env", "Failed to open: the application is not one of the detected applications"},
      {file, apps_.path().string() + "/Applications/Numbers.app", "Failed to open: the application is not one of the detected applications"},
      {(data_.path() / "project" / "notes.desktop").string(), "", "Failed to open: only exported documents can be opened"},
      {(exports() / "link.html").string(), "", "Failed to open: only exported documents can be opened"},
      {"relative.html", "", "Failed to open: only exported documents can be opened"},
      {exports().string(), "", "Failed to open: only exported documents can be opened"},
  };
  for (const auto& c : cases) {
    auto r = open(c.path, c.app);
    ASSERT_FALSE(r) << c.path << " with " << c.app;
    EXPECT_EQ(r.error(), c.error) << c.path << " with " << c.app;
  }
  // No refused request may have started the opener, which would have recreated the log.
  EXPECT_FALSE(fs::exists(opened()));
}
