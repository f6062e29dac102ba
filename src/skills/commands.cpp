/*
 * Turns invocations into calls on the skill store, the editing functions and the exchange
 * functions, and their results into answers. Each command reads its named arguments first, and the
 * first step that fails ends it with that error. Importing can take two steps: a preview command
 * checks a pack or folder and holds the result under an id, and the matching import command takes
 * it back by that id and installs it. The held previews are the state these commands share through
 * the app.
 */
#include "skills/commands.hpp"

#include <filesystem>

#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "skills/exchange.hpp"
#include "skills/previews.hpp"
#include "skills/store.hpp"

namespace orlo::skills {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// The serialized text becomes the answer as it stands, without a detour through a json value.
core::Answer manifest_answer(const records::SkillPackManifest& m) {
  return core::Answer::Text{records::serialize_skill_pack_manifest(m)};
}

core::Answer manifests_answer(const std::vector<records::SkillPackManifest>& list) {
  std::string out = "[";
  for (const auto& m : list) {
    // The text starts as "[", so a size above 1 means that a manifest is already in it and a comma
    // is due. An empty list comes out as "[]".
    if (out.size() > 1) out += ',';
    out += records::serialize_skill_pack_manifest(m);
  }
  return core::Answer::Text{out + "]"};
}

core::Answer pack_answer(const records::SkillPackContent& pack) {
  return core::Answer::Text{records::serialize_skill_pack_content(pack, false)};
}

// Covers an unknown id, a preview made from another path or of the other kind, and a held preview
// without packs.
constexpr const char* kPreviewGone = "The preview is no longer held: preview the pack again";

// The held preview `id`, which must have been made from `source` as a file or a folder.
Result<HeldPreview> previewed(shell::App& app, const std::string& id, const std::string& source, bool folder) {
  // The preview is taken out before it is compared, so a request with the wrong path or kind uses
  // it up too.
  auto held = take_preview(app, id);
  // Comparing as paths goes element by element: "a//b" equals "a/b", but a relative and an
  // absolute spelling of one place differ. The import must therefore name the path as the preview
  // did.
  if (!held || held->folder != folder || held->source != std::filesystem::path(source)) return fail(kPreviewGone);
  return std::move(*held);
}

// Answers null on success, for commands that have no result of their own to return.
Result<core::Answer> done(Status s) {
  if (!s) return std::move(s).take_error();
  return json(nullptr);
}

}  // namespace

Result<core::Answer> cmd_skill_list_packs(shell::Invocation& inv) {
  ORLO_TRY(auto packs, list_skill_packs(*inv.app));
  return manifests_answer(packs);
}

Result<core::Answer> cmd_skill_get_pack(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto manifest, read_skill_manifest(*inv.app, id));
  return manifest_answer(manifest);
}

Result<core::Answer> cmd_skill_create_pack(shell::Invocation& inv) {
  ORLO_TRY(auto name, core::arg<std::string>(inv, "name"));
  ORLO_TRY(auto description, core::arg<std::string>(inv, "description"));
  ORLO_TRY(auto tags, core::arg<std::vector<std::string>>(inv, "tags"));
  ORLO_TRY(auto manifest, create_skill_pack(*inv.app, name, description, tags));
  return manifest_answer(manifest);
}

Result<core::Answer> cmd_skill_load_pack(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto pack, read_skill_pack(*inv.app, id));
  return pack_answer(pack);
}

// The procedure arrives as JSON text and is parsed in add_skill_procedure, so malformed text fails
// there before any folder is opened.
Result<core::Answer> cmd_skill_add_procedure(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto text, core::arg<std::string>(inv, "procedureJson"));
  return done(add_skill_procedure(*inv.app, id, text));
}

Result<core::Answer> cmd_skill_add_command(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto trigger, core::arg<std::string>(inv, "trigger"));
  ORLO_TRY(auto procedure_id, core::arg<std::string>(inv, "procedureId"));
  ORLO_TRY(auto description, core::arg<std::string>(inv, "description"));
  return done(add_skill_command(*inv.app, id, trigger, procedure_id, description));
}

Result<core::Answer> cmd_skill_add_context(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto filename, core::arg<std::string>(inv, "filename"));
  ORLO_TRY(auto content, core::arg<std::string>(inv, "content"));
  return done(add_skill_context(*inv.app, id, filename, content));
}

Result<core::Answer> cmd_skill_update_index(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto content, core::arg<std::string>(inv, "content"));
  return done(update_skill_index(*inv.app, id, content));
}

// Deleting a pack that is not there also answers null, because delete_skill_pack counts that as
// success.
Result<core::Answer> cmd_skill_delete_pack(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  return done(delete_skill_pack(*inv.app, id));
}

Result<core::Answer> cmd_skill_export_pack(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "packId"));
  ORLO_TRY(auto dest, core::arg<std::string>(inv, "destPath"));
  ORLO_TRY(auto written, export_skill_pack(*inv.app, id, dest));
  return json(written);
}

Result<core::Answer> cmd_skill_import_pack(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "filePath"));
  ORLO_TRY(auto preview_id, core::opt_arg<std::string>(inv, "previewId"));
  if (preview_id) {
    // The reviewed content is installed, not what the file holds by now.
    ORLO_TRY(auto held, previewed(*inv.app, *preview_id, path, false));
    // The held preview is already used up here, so after a failed install the file has to be
    // previewed again. With false, the first failure is returned as the error instead of being
    // logged and skipped.
    ORLO_TRY(auto manifests, install_previewed(*inv.app, std::move(held.packs), false));
    // front() on an empty vector is undefined, so this check has to come before it.
    if (manifests.empty()) return fail(kPreviewGone);
    return manifest_answer(manifests.front());
  }
  // Without a preview id, the file is read and checked now, and its present content is installed.
  ORLO_TRY(auto manifest, import_skill_pack(*inv.app, path));
  return manifest_answer(manifest);
}

Result<core::Answer> cmd_skill_import_directory(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "dirPath"));
  ORLO_TRY(auto preview_id, core::opt_arg<std::string>(inv, "previewId"));
  if (preview_id) {
    ORLO_TRY(auto held, previewed(*inv.app, *preview_id, path, true));
    // With true, a pack that fails to install is logged and left out, so the answer can list fewer
    // packs than the preview showed.
    ORLO_TRY(auto manifests, install_previewed(*inv.app, std::move(held.packs), true));
    return manifests_answer(manifests);
  }
  ORLO_TRY(auto manifests, import_skill_directory(*inv.app, path));
  return manifests_answer(manifests);
}

Result<core::Answer> cmd_skill_preview_pack(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "filePath"));
  ORLO_TRY(auto pack, preview_skill_pack(path));
  // An ordered value keeps the serializer's key order and puts preview_id after it; a plain json
  // object would sort the keys.
  ojson answer = ojson::parse(records::serialize_skill_pack_content(pack, false));
  // The false marks a single file. previewed() compares this flag, so a file preview cannot be
  // installed through the folder import.
  answer["preview_id"] = hold_preview(*inv.app, HeldPreview{path, false, {pack}});
  return answer;
}

Result<core::Answer> cmd_skill_preview_directory(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "dirPath"));
  ORLO_TRY(auto packs, preview_skill_directory(*inv.app, path));
  // The list has to be built before the packs are moved into the held preview below, since the
  // vector is not to be read after that.
  ojson list = ojson::array();
  for (const auto& p : packs) list.push_back(ojson::parse(records::serialize_skill_pack_content(p, false)));
  ojson answer;
  answer["preview_id"] = hold_preview(*inv.app, HeldPreview{path, true, std::move(packs)});
  answer["packs"] = std::move(list);
  return answer;
}

Result<core::Answer> cmd_skill_discard_preview(shell::Invocation& inv) {
  // Taking the preview is what drops it. The result is ignored, so an id that is no longer held
  // answers null as well.
  ORLO_TRY(auto preview_id, core::arg<std::string>(inv, "previewId"));
  (void)take_preview(*inv.app, preview_id);
  return json(nullptr);
}

Result<core::Answer> cmd_skill_set_loaded_packs(shell::Invocation& inv) {
  ORLO_TRY(auto ids, core::arg<std::vector<std::string>>(inv, "packIds"));
  return done(set_loaded_skill_packs(*inv.app, ids));
}

Result<core::Answer> cmd_skill_get_loaded_packs(shell::Invocation& inv) {
  ORLO_TRY(auto ids, get_loaded_skill_packs(*inv.app));
  return json(ids);
}

}  // namespace orlo::skills
