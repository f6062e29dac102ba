#pragma once
// Pieces of addresses shared by the clients of outside services: the loopback test and the
// one percent-encoder.
#include <string>
#include <string_view>

namespace orlo {

// Whether `host` (brackets allowed) is localhost, 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);

// Escapes everything but the unreserved characters (ASCII letters, digits, "-", ".", "_", "~")
// as "%XX" with upper-case digits, so that an id or a product key stays one path segment or
// one query value. Independent of the locale: a byte above 127 is always escaped.
std::string escape_component(std::string_view text);

}  // namespace orlo
