#pragma once

#include <cstddef>
#include <string>

namespace kelda {

// Replaces every occurrence of `what`, scanning left to right and continuing after each inserted text, so the
// inserted text is never scanned again. An empty `what` leaves the text unchanged.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);

// UTF-8 to GBK (code page 936). A character that GBK cannot represent, and each byte of a malformed UTF-8
// sequence, becomes "?", so the rest of the text still converts.
std::string Utf8ToGbk(const std::string& text);

// GBK to UTF-8. A byte that does not start a valid GBK character becomes U+FFFD and decoding resumes at the
// next byte.
std::string GbkToUtf8(const std::string& text);

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates, nothing beyond
// U+10FFFF), or 0 when the byte there starts none.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at);

// The text with each byte that starts no well-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

// The number of single-byte insertions, deletions and substitutions that turn `a` into `b`; names the
// nearest known word to a mistyped one.
std::size_t EditDistance(const std::string& a, const std::string& b);

}  // namespace kelda
