#pragma once
// Text forms shared by the exported documents: escaping for HTML and CSV, amounts, changes,
// plain numbers and the local dates the pages print.
#include <ctime>
#include <string>
#include <string_view>

namespace orlo::documents {

// &, <, >, " and ' as entities.
std::string html_escape(std::string_view text);

// A CSV cell: a text that would start a formula in a spreadsheet ("=", "+", "-", "@") gets a
// leading apostrophe; a text holding a comma, a double quote, a line feed or a carriage
// return is quoted with inner quotes doubled; anything else (the empty text too) unchanged.
std::string csv_field(std::string_view text);

// Rounded to no decimals, halves to even, "-" when negative, no separators.
std::string whole_amount(double v);
// Exactly one decimal (halves to even).
std::string one_decimal(double v);
// The shortest decimal text that reads back as `v`, never in exponent form, no ".0".
std::string plain_real(double v);

// "%B %d, %Y"
std::string long_date(std::time_t t);
// "%B %d, %Y at %I:%M %p"
std::string date_with_time(std::time_t t);
// "%Y%m%d_%H%M%S", the file-name stamp of an export.
std::string export_timestamp(std::time_t t);
// "%Y%m%d%H%M", the digits of an invoice number.
std::string invoice_stamp(std::time_t t);

}  // namespace orlo::documents
