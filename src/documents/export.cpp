#include "documents/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "db/db_state.hpp"
#include "db/readers.hpp"
#include "db/writers.hpp"
#include "documents/apps.hpp"
#include "documents/formats.hpp"
#include "documents/layouts.hpp"
#include "shell/app.hpp"
#include "util/files.hpp"
#include "util/replace_file.hpp"
#include "util/utf8.hpp"

namespace orlo::documents {

namespace fs = std::filesystem;

Result<fs::path> export_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  fs::path folder = tmp / ("orlo-exports-" + std::to_string(::getuid()));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(folder.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return fail("the export folder " + folder.string() + " is not a folder owned by this user");
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(folder.string() + ": " + std::strerror(errno));
  return folder;
}

namespace {

// Replaces `name` inside `folder` with `content` through a file beside it: no link is
// followed, a hard link is replaced rather than written through, the file is the user's alone,
// and a failed write leaves what was there.
Status write_export(const fs::path& folder, const std::string& name, const std::string& content) {
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The folder replaced by something else since it was checked ("Not a directory" for a link).
  if (dir < 0) return fail("the export folder " + folder.string() + ": " + std::strerror(errno) + ": nothing was written");
  auto there = replaceable_file(dir, name);
  Status result = there ? replace_file_at(dir, name, content, 0600) : Status(std::move(there).take_error());
  ::close(dir);
  if (!result) return fail((folder / name).string() + ": " + result.error() + ": nothing was written");
  return {};
}

struct Built {
  std::string content;
  const char* extension;
};

}  // namespace

Result<std::string> generate_document(shell::App& app, const std::string& doc_type, const std::string& format,
                                      const std::string& open_with) {
  // The database lock is held for the whole export, as every other reader of the cache
  // waits for it; nothing below waits on the network or on the opened application.
  auto guard = app.state<DbState>().conn.lock();
  if (!guard) return fail("DB lock error: " + guard.error());
  db::Connection& conn = **guard;

  ORLO_TRY(auto clients, db::list_clients(conn));
  if (clients.empty()) return fail("No client data available");
  const records::Client& client = clients.front();

  ORLO_TRY(fs::path folder, export_folder());

  const std::time_t now = std::time(nullptr);
  Built built;
  auto report = [&]() -> Result<Built> {
    ORLO_TRY(auto detail, db::get_client_detail(conn, client.id));
    auto activity = db::list_recent_activity(conn);
    auto insights = db::list_insights(conn, client.id);
    return Built{build_client_report_html(client, detail, activity ? *activity : std::vector<records::ActivityItem>{},
                                          insights ? *insights : std::vector<records::Insight>{}, now),
                 "html"};
  };
  if (doc_type == "invoice" && format == "html") {
    built = {build_invoice_html(client, now), "html"};
  } else if (doc_type == "lead_export" && (format == "csv" || format == "html")) {
    ORLO_TRY(auto leads, db::list_client_leads(conn, client.id));
    built = format == "csv" ? Built{build_leads_csv(leads), "csv"}
                            : Built{build_lead_export_html(client, leads, now), "html"};
  } else if ((doc_type == "client_report" || doc_type == "metrics_summary") && format == "html") {
    ORLO_TRY(built, report());
  } else if (doc_type == "metrics_summary" && format == "csv") {
    ORLO_TRY(auto detail, db::get_client_detail(conn, client.id));
    built = {build_metrics_csv(detail), "csv"};
  } else {
    return fail("Unsupported: " + doc_type + "/" + format);
  }

  const std::string name = "ORLO_" + doc_type + "_" + export_timestamp(std::time(nullptr)) + "." + built.extension;
  if (auto s = write_export(folder, name, built.content); !s) return std::move(s).take_error();
  const fs::path path = folder / name;
  if (auto s = open_with_app(path.string(), open_with); !s) return std::move(s).take_error();
  return utf8::lossy(path.string());
}

}  // namespace orlo::documents
