#pragma once
// The words for what the system reports: an error number, a signal, the kind of a file.
#include <sys/types.h>

#include <string>

namespace orlo {

// The system's text for an error number: "No such file or directory (os error 2)". A missing
// call (ENOSYS) is said in the program's words, what to do included, the system's text behind
// them as the details (util/http.hpp's with_details).
std::string os_error(int err);

// The same without the number: "No such file or directory", a missing call as above.
std::string error_words(int err);

// A signal's short name, as a shell writes it: "TERM", "STOP"; its number when it has none.
std::string signal_name(int sig);

// What a file of `mode` (from stat) is, as a text names it: "a named pipe", "a folder"...
const char* file_kind(mode_t mode);

}  // namespace orlo
