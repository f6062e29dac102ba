/*
 * Applies Unicode rules to UTF-8 text in two ways. Case mapping and folding convert the text to
 * ICU's UTF-16 string and back, so invalid bytes come out as U+FFFD. Trimming, splitting and
 * finding a boundary work on byte offsets of the input and keep its bytes as they are.
 */
#include "util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "util/utf8.hpp"

namespace orlo::unicode {

namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Calls `fn` with each code point of `text`; invalid sequences give U+FFFD.
template <class Fn>
void for_each_code_point(std::string_view text, Fn fn) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    fn(c);
  }
}

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_letter_or_digit(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // Alphabetic is wider than the letter categories: it also takes in many combining vowel signs,
  // so words of scripts that use them stay whole.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  // The starting values mean that nothing to keep was seen yet; text made only of white space
  // leaves them so, and the result is empty.
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Sequence seq = utf8::next(text, at);
    if (!seq.valid || !is_white_space(seq.code_point)) {
      if (begin == text.size()) begin = at;
      end = at + seq.length;
    }
    at += seq.length;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

std::string to_upper(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

namespace {

// ICU makes its normalizers once, ordered by atomics of its own that the thread checker does
// not see; taking the instance through a static of ours orders its making before every use
// the same way for the checker as for the processor.
const icu::Normalizer2* nfkc_casefold() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* made = icu::Normalizer2::getNFKCCasefoldInstance(status);
    // A failure is remembered as null for the life of the process, and fold_compatibility tests
    // for it.
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return instance;
}

}  // namespace

std::string fold_compatibility(std::string_view text) {
  const icu::Normalizer2* nfkc = nfkc_casefold();
  // The fallback only lower-cases: fullwidth letters stay fullwidth and zero-width characters stay
  // in the text.
  if (!nfkc) return to_lower(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfkc->normalize(from_utf8(text), status);
  if (U_FAILURE(status)) return to_lower(text);
  return to_utf8(out);
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for_each_code_point(text, [&](UChar32 c) {
    const bool space = is_white_space(static_cast<char32_t>(c));
    // A word is counted at its first character, so runs of white space and blank ends add nothing:
    // " a  b " gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  });
  return words;
}

std::vector<std::string> split_letters_and_digits(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, n, c);
    if (is_letter_or_digit(c)) {
      // The input's own bytes are copied, not the decoded character. U+FFFD is neither letter nor
      // digit, so an invalid sequence ends a piece as punctuation does.
      piece.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else if (!piece.empty()) {
      out.push_back(std::move(piece));
      // A moved-from string has unspecified content; clearing it makes the next piece start empty.
      piece.clear();
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t limit) {
  // This also keeps the read of text[limit] below inside the text.
  if (limit >= text.size()) return text.size();
  // A continuation byte (10xxxxxx) is never the first byte of a character.
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  // For the two bytes of "é" (C3 A9) and a limit of 1, text[1] is a continuation byte, so the
  // result is 0.
  return limit;
}

}  // namespace orlo::unicode
