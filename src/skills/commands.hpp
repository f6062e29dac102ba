#pragma once
// Commands of the skill packs: listing, creating and editing packs, the loaded list, and the
// exchange file. Every one runs as a task; ids and file names are checked before any path
// is built.
#include "dispatch/command.hpp"

namespace orlo::skills {

// Every installed pack's manifest, display category filled in, sorted by name.
Result<core::Answer> cmd_skill_list_packs(shell::Invocation& inv);
// `packId`: the manifest as stored.
Result<core::Answer> cmd_skill_get_pack(shell::Invocation& inv);
// `name`, `description`, `tags`: the new manifest.
Result<core::Answer> cmd_skill_create_pack(shell::Invocation& inv);
// `packId`: the whole pack, compact.
Result<core::Answer> cmd_skill_load_pack(shell::Invocation& inv);
// `packId`, `procedureJson`: null.
Result<core::Answer> cmd_skill_add_procedure(shell::Invocation& inv);
// `packId`, `trigger`, `procedureId`, `description`: null.
Result<core::Answer> cmd_skill_add_command(shell::Invocation& inv);
// `packId`, `filename`, `content`: null.
Result<core::Answer> cmd_skill_add_context(shell::Invocation& inv);
// `packId`, `content`: null.
Result<core::Answer> cmd_skill_update_index(shell::Invocation& inv);
// `packId`: null.
Result<core::Answer> cmd_skill_delete_pack(shell::Invocation& inv);
// `packId`, `destPath`: the destination path.
Result<core::Answer> cmd_skill_export_pack(shell::Invocation& inv);
// `filePath`, optional `previewId` (then the held preview of that file is installed): the
// installed manifest.
Result<core::Answer> cmd_skill_import_pack(shell::Invocation& inv);
// `dirPath`, optional `previewId` (then the held preview of that folder is installed): the
// installed manifests.
Result<core::Answer> cmd_skill_import_directory(shell::Invocation& inv);
// `filePath`: the checked pack, compact, with the `preview_id` under which it is held;
// nothing is written.
Result<core::Answer> cmd_skill_preview_pack(shell::Invocation& inv);
// `dirPath`: {preview_id, packs}: the packs the folder import would install, held.
Result<core::Answer> cmd_skill_preview_directory(shell::Invocation& inv);
// `previewId`: null; the held preview is dropped.
Result<core::Answer> cmd_skill_discard_preview(shell::Invocation& inv);
// `packIds`: null.
Result<core::Answer> cmd_skill_set_loaded_packs(shell::Invocation& inv);
// The loaded pack ids.
Result<core::Answer> cmd_skill_get_loaded_packs(shell::Invocation& inv);

}  // namespace orlo::skills
