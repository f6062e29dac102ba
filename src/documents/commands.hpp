#pragma once
// Commands of document export and of the installed applications.
#include "dispatch/command.hpp"

namespace orlo::documents {

// `docType`, `format`, `openWith`: the written file's full path.
Result<core::Answer> cmd_generate_document(shell::Invocation& inv);
// The detected applications, possibly none.
Result<core::Answer> cmd_detect_apps(shell::Invocation& inv);
// `path`, `appPath`: null once the opener has started.
Result<core::Answer> cmd_open_in_app(shell::Invocation& inv);

}  // namespace orlo::documents
