/*
 * Finds installed applications by probing fixed bundle paths, and starts an opener for an exported
 * file. Detection walks the table and keeps the first path present for each candidate. Opening
 * first checks the file against the export folder, then runs detection again and accepts only an
 * application path it reports. Nothing is cached between calls but the table, so each answer
 * reflects the disk at that moment.
 */
#include "documents/apps.hpp"

#include <sys/stat.h>

#include <array>
#include <filesystem>

#include "documents/export.hpp"
#include "util/build_config.hpp"
#include "util/child_process.hpp"

namespace orlo::documents {

namespace {

// One application and the places it may be installed. The paths are tried in order, so the
// preferred one, such as the newest release, stands first. Each must start with a slash, because
// detect_apps appends it directly to the root.
struct Candidate {
  const char* id;
  const char* name;
  const char* category;
  std::vector<const char*> paths;
};

// Built once, on the first call, and shared afterwards. The order of entries is the order of
// detect_apps' result. Variants that should be reported side by side need entries of their own, as
// the two Teams ones have; paths within one entry are alternatives.
const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> table = {
      {"word", "Microsoft Word", "microsoft", {"/Applications/Microsoft Word.app"}},
      {"excel", "Microsoft Excel", "microsoft", {"/Applications/Microsoft Excel.app"}},
      {"powerpoint", "Microsoft PowerPoint", "microsoft", {"/Applications/Microsoft PowerPoint.app"}},
      {"outlook", "Microsoft Outlook", "microsoft", {"/Applications/Microsoft Outlook.app"}},
      {"teams", "Microsoft Teams.app", "microsoft", {"/Applications/Microsoft Teams.app"}},
      {"teams-classic", "Microsoft Teams", "microsoft", {"/Applications/Microsoft Teams classic.app"}},
      {"onenote", "Microsoft OneNote", "microsoft", {"/Applications/Microsoft OneNote.app"}},
      {"acrobat",
       "Adobe Acrobat",
       "adobe",
       {"/Applications/Adobe Acrobat DC/Adobe Acrobat.app", "/Applications/Adobe Acrobat Reader DC.app",
        "/Applications/Adobe Acrobat Reader.app", "/Applications/Adobe Acrobat.app"}},
      {"photoshop",
       "Adobe Photoshop",
       "adobe",
       {"/Applications/Adobe Photoshop 2026/Adobe Photoshop 2026.app",
        "/Applications/Adobe Photoshop 2025/Adobe Photoshop 2025.app",
        "/Applications/Adobe Photoshop 2024/Adobe Photoshop 2024.app"}},
      {"illustrator",
       "Adobe Illustrator",
       "adobe",
       {"/Applications/Adobe Illustrator 2026/Adobe Illustrator.app",
        "/Applications/Adobe Illustrator 2025/Adobe Illustrator.app",
        "/Applications/Adobe Illustrator 2024/Adobe Illustrator.app"}},
      {"indesign",
       "Adobe InDesign",
       "adobe",
       {"/Applications/Adobe InDesign 2026/Adobe InDesign 2026.app",
        "/Applications/Adobe InDesign 2025/Adobe InDesign 2025.app",
        "/Applications/Adobe InDesign 2024/Adobe InDesign 2024.app"}},
      {"premiere",
       "Adobe Premiere Pro",
       "adobe",
       {"/Applications/Adobe Premiere Pro 2026/Adobe Premiere Pro 2026.app",
        "/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app",
        "/Applications/Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app"}},
      {"aftereffects",
       "Adobe After Effects",
       "adobe",
       {"/Applications/Adobe After Effects 2026/Adobe After Effects 2026.app",
        "/Applications/Adobe After Effects 2025/Adobe After Effects 2025.app",
        "/Applications/Adobe After Effects 2024/Adobe After Effects 2024.app"}},
      {"xd", "Adobe XD", "adobe", {"/Applications/Adobe XD/Adobe XD.app"}},
      {"lightroom",
       "Adobe Lightroom",
       "adobe",
       {"/Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app",
        "/Applications/Adobe Lightroom CC/Adobe Lightroom CC.app", "/Applications/Adobe Lightroom/Adobe Lightroom.app"}},
      {"numbers", "Numbers", "apple", {"/Applications/Numbers.app"}},
      {"pages", "Pages", "apple", {"/Applications/Pages.app"}},
      {"keynote", "Keynote", "apple", {"/Applications/Keynote.app"}},
      {"notion", "Notion", "other", {"/Applications/Notion.app"}},
      {"slack", "Slack", "other", {"/Applications/Slack.app"}},
      {"figma", "Figma", "other", {"/Applications/Figma.app"}},
      {"vscode", "Visual Studio Code", "other", {"/Applications/Visual Studio Code.app"}},
      {"cursor", "Cursor", "other", {"/Applications/Cursor.app"}},
  };
  return table;
}

// stat follows links and the kind of file is not looked at. Any failure counts as absent,
// including a folder that may not be searched.
bool present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Error open_failure(const std::string& why) { return fail("Failed to open: " + why); }

// The file must be a regular file below the export folder once every link is resolved.
Status check_export_file(const std::string& file) {
  namespace fs = std::filesystem;
  // A relative path would depend on the process's working directory. A null byte would cut the
  // path short in system calls: "/a\0b" would be looked up as "/a".
  if (file.empty() || file[0] != '/' || file.find('\0') != std::string::npos)
    return open_failure("only exported documents can be opened");
  std::error_code ec;
  // canonical resolves links and ".." and needs the path to exist, so a missing file ends here
  // with the system's text.
  fs::path real = fs::canonical(file, ec);
  if (ec) return open_failure(ec.message());
  auto folder = export_folder();
  if (!folder) return open_failure(folder.error());
  // The folder is resolved too, since the temporary directory may itself be reached through a
  // link; comparing a resolved path with an unresolved one would then refuse every export.
  fs::path real_folder = fs::canonical(*folder, ec);
  if (ec) return open_failure("only exported documents can be opened");
  // The file must lie directly in the folder: "sub/a.html" has the parent "sub" and is refused. A
  // link inside the folder that points elsewhere fails as well, because its target's parent is
  // compared.
  if (real.parent_path() != real_folder || !fs::is_regular_file(real, ec))
    return open_failure("only exported documents can be opened");
  return {};
}

}  // namespace

std::vector<DetectedApp> detect_apps() {
  const std::string& root = build_config().apps_root;
  std::vector<DetectedApp> found;
  for (const auto& c : candidates()) {
    for (const char* p : c.paths) {
      // With the root "/opt/x", Slack is looked for at "/opt/x/Applications/Slack.app"; an empty
      // root leaves the table's path as it is.
      std::string path = root.empty() ? std::string(p) : root + p;
      if (!present(path)) continue;
      found.push_back({c.id, c.name, path, c.category});
      // One entry per candidate: with both Photoshop 2026 and 2024 installed, only 2026 is
      // reported.
      break;
    }
  }
  return found;
}

nlohmann::ordered_json to_json(const DetectedApp& app) {
  return {{"id", app.id}, {"name", app.name}, {"path", app.path}, {"category", app.category}};
}

Status open_with_app(const std::string& file, const std::string& app_path) {
  if (auto s = check_export_file(file); !s) return s;
  std::string program = "xdg-open";
  if (!app_path.empty()) {
    bool detected = false;
    // The comparison is by exact text, so the caller must pass the path just as detect_apps gave
    // it, with any root prefix.
    for (const auto& app : detect_apps()) detected = detected || app.path == app_path;
    if (!detected) return open_failure("the application is not one of the detected applications");
    program = app_path;
  }
  // An argument list, never a shell; the child runs on its own and is reaped when it ends.
  if (auto s = proc::start_detached(program, {file}); !s) return open_failure(s.error());
  // Success means the program was started, not that it managed to show the file.
  return {};
}

}  // namespace orlo::documents
