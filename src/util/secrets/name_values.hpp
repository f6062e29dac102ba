#pragma once
// The values that names say are secret (query parameters, form fields, headers, JSON members,
// options, YAML keys and XML elements whose name says secret, Authorization headers, cookies),
// and a random value after any word naming a secret: one pass over the text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::secrets::scan {

// What one rule redacted: where its match began (a name, a scheme, a host) and the stretch.
struct Redaction {
  std::size_t match, begin, end;
};

// `text` with the value of every secret's name replaced by kRedacted; `redactions`, when given,
// receives every stretch redacted, in order.
std::string without_named_values(std::string_view text, std::vector<Redaction>* redactions = nullptr);

// Whether a value is a literal that tells a value was missing ("null", "undefined" …).
bool is_literal(std::string_view value);

}  // namespace orlo::secrets::scan
