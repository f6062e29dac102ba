#pragma once
// The one loop that writes a whole buffer to a descriptor.
#include <string_view>

namespace orlo {

// Writes every byte, again after EINTR. Returns 0, or the errno of the failed write (EIO when
// the system wrote nothing without saying why); the caller words its own error.
int write_all(int fd, std::string_view bytes);

}  // namespace orlo
