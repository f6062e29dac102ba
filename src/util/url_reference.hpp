#pragma once
// A URL reference that a peer gives (a link, an endpoint) made absolute against the address it
// came from, as RFC 3986 section 5 resolves one.
#include <string>
#include <string_view>

namespace orlo {

// `reference` (absolute, network-path "//host/...", absolute-path, relative-path, query-only or
// empty) resolved against the absolute URL `base`, dot segments removed. Nothing is checked or
// escaped: the caller judges where the result points.
std::string resolve_url_reference(std::string_view base, std::string_view reference);

}  // namespace orlo
