#include "util/secrets/key_blocks.hpp"

#include <algorithm>
#include <array>

#include "util/secrets/known_secrets.hpp"
#include "util/secrets/scan_text.hpp"

namespace orlo::secrets::scan {

namespace {

// What the body of a PEM block holds: base64, the lines it is broken into (plain, blanks, the
// escapes of a JSON string, "\n" and "\\n", or of a URL, "%0A"), and the header lines of an
// encrypted key ("Proc-Type: 4,ENCRYPTED", "DEK-Info: AES-128-CBC,…") or of a PGP armour
// ("Version: OpenPGP.js v4.10.10").
bool is_pem_body_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         c == '\\' || c == ':' || c == ',' || c == '-' || c == '.' || c == '%';
}

// The end of the line of an armour header that may hold any text ("Comment: Ada's key
// <ada@example.test>") when one begins at `at`, a line's start of the body begun at `body`; else
// `at`. The line ends at a line end, plain or escaped in a string.
std::size_t armour_header_end(std::string_view text, std::size_t body, std::size_t at) {
  const bool line_start = at == body || text[at - 1] == '\n' || text[at - 1] == '\r' ||
                          (at >= body + 2 && text[at - 2] == '\\' && (text[at - 1] == 'n' || text[at - 1] == 'r'));
  if (!line_start) return at;
  static constexpr std::array<std::string_view, 4> kHeaders = {"Comment: ", "Version: ", "Hash: ", "Charset: "};
  if (std::none_of(kHeaders.begin(), kHeaders.end(),
                   [&](std::string_view h) { return text.compare(at, h.size(), h) == 0; }))
    return at;
  std::size_t end = at;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\\') ++end;
  return end;
}

// The end of the label of a private key's (or an encrypted file's) PEM block begun at `at` ("-----BEGIN ", a label of
// capitals that names a private key, "-----"); 0 when there is none there.
std::size_t private_key_begin_end(std::string_view text, std::size_t at) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  constexpr std::size_t kMaxLabel = 40;  // "ENCRYPTED PRIVATE KEY", "PGP PRIVATE KEY BLOCK"...
  std::size_t p = at + kBegin.size();
  while (p < text.size() && p - at - kBegin.size() < kMaxLabel &&
         (is_upper(text[p]) || is_digit(text[p]) || text[p] == ' '))
    ++p;
  const std::string_view label = text.substr(at + kBegin.size(), p - at - kBegin.size());
  // "SECRET KEY": the label of PGP 2's armour and of tools that still write it. An encrypted
  // file's armour ("AGE ENCRYPTED FILE", "PGP MESSAGE") holds the secret it was made to keep.
  static constexpr std::array<std::string_view, 4> kSecretLabels = {"PRIVATE KEY", "SECRET KEY", "ENCRYPTED",
                                                                    "PGP MESSAGE"};
  if (text.compare(p, kDashes.size(), kDashes) != 0 ||
      std::none_of(kSecretLabels.begin(), kSecretLabels.end(),
                   [&](std::string_view l) { return label.find(l) != std::string_view::npos; }))
    return 0;
  return p + kDashes.size();
}

// The body of every private key's PEM block in `text`, in order; the lines that begin and end the
// block are no part of it. A block runs to its matching "-----END …-----" line when the next
// END line is that one, else as far as what a body holds goes. Each byte is read a bounded number
// of times: the search for the next block starts where the last one ended, and each END line is
// searched for once.
std::vector<std::pair<std::size_t, std::size_t>> pem_key_spans(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t next_end = 0;  // the first END line at or after the last place looked from
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    const std::size_t body = private_key_begin_end(text, at);
    if (body == 0) {
      at += kBegin.size();
      continue;
    }
    if (next_end != std::string_view::npos && next_end < body) next_end = text.find(kEnd, body);
    const std::string_view label = text.substr(at + kBegin.size(), body - kDashes.size() - at - kBegin.size());
    std::size_t end = body;
    if (next_end != std::string_view::npos && text.compare(next_end + kEnd.size(), label.size(), label) == 0 &&
        text.compare(next_end + kEnd.size() + label.size(), kDashes.size(), kDashes) == 0) {
      end = next_end;
    } else {
      while (end < text.size()) {
        if (const std::size_t header = armour_header_end(text, body, end); header > end) {
          end = header;
          continue;
        }
        if (!is_pem_body_char(text[end]) || text.compare(end, kDashes.size(), kDashes) == 0) break;
        ++end;
      }
    }
    // Backslashes just before a quote escape it: they belong to the text around.
    while (end > body && text[end - 1] == '\\') --end;
    if (end > body) spans.emplace_back(body, end);
    at = std::max(end, body);
  }
  return spans;
}

// The numbers of every array of exactly 64 numbers of a byte each in `text` ("[12, 201, …]"), in
// order: the form a wallet's private key takes in JSON (a keypair file of Solana and its kin). An
// array is read once: what it holds has no '[' in it, so the next is looked for past it.
std::vector<std::pair<std::size_t, std::size_t>> byte_array_spans(std::string_view text) {
  constexpr std::size_t kBytes = 64;
  auto blanks = [&](std::size_t p) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
    return p;
  };
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at)) {
    const std::size_t begin = ++at;
    std::size_t count = 0;
    for (std::size_t p = blanks(at);; p = blanks(p + 1)) {
      std::size_t digits = p;
      unsigned value = 0;
      while (digits < text.size() && digits - p < 4 && is_digit(text[digits]))
        value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
      if (digits == p || digits - p > 3 || value > 255) break;
      ++count;
      p = blanks(digits);
      at = p;
      if (p < text.size() && text[p] == ']') {
        if (count == kBytes) spans.emplace_back(begin, p);
        break;
      }
      if (p >= text.size() || text[p] != ',' || count == kBytes) break;
    }
  }
  return spans;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> private_key_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans = pem_key_spans(text);
  const auto arrays = byte_array_spans(text);
  if (arrays.empty()) return spans;
  // Both in order; where an array stands inside a block (between its BEGIN and END lines), one.
  spans.insert(spans.end(), arrays.begin(), arrays.end());
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& s : spans)
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  return merged;
}

// `text` with the body of every private key's PEM block and every wallet key's array replaced by kRedacted.
std::string without_private_keys(std::string_view text) { return mask_spans(text, private_key_spans(text)); }

}  // namespace orlo::secrets::scan
