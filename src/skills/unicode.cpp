/*
 * Decodes UTF-8 one sequence at a time and lower-cases whole strings through ICU, reporting
 * trouble through the result: length 0 for an ill-formed sequence, the unchanged text when ICU
 * fails.
 */
#include "skills/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <memory>

#include "util/utf8.hpp"

namespace orlo::skills {

std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  const utf8::Sequence seq = utf8::next(s, i);
  if (!seq.valid) return 0;
  out = seq.code_point;
  return seq.length;
}

std::string to_lower_full(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  // A first try that overflows returns the needed length, so the second fits: 20 × "İ" is 40
  // bytes, the buffer 56, the result 60.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace orlo::skills
