#pragma once
// Whether a character is a letter or a digit of any script: what decides that
// a title still names something after its symbols are cleaned away.

namespace halvexa {

// ASCII letters and digits, and every character of the Unicode letter (L*)
// and number (N*) categories.
bool is_letter_or_digit(char32_t cp);

}  // namespace halvexa
