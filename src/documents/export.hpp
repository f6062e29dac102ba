#pragma once
// Export of the cached business data of the first client (by name) as a document file in
// the user's export folder, then opened.
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::documents {

// The export folder: "orlo-exports-{uid}" in the system's temporary directory, so that no
// other user of the machine can own it, place links in it or read the documents. Created
// 0700 when missing; an existing one must be a real folder owned by this user (its mode is
// set back to 0700). Error: the system's text, or why the folder is refused.
Result<std::filesystem::path> export_folder();

// Writes (docType, format) and opens it with `open_with` (empty: the default handler).
// Answers the file's full path. Errors as the command defines them ("No client data
// available", "Unsupported: {docType}/{format}", "Failed to open: …", a reader's text …).
Result<std::string> generate_document(shell::App& app, const std::string& doc_type, const std::string& format,
                                      const std::string& open_with);

}  // namespace orlo::documents
