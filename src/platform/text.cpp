/*
 * Text helpers: GBK and UTF-8 conversion through iconv that replaces unconvertible input instead
 * of failing, strict UTF-8 checking and repair, substring replacement and edit distance. Both
 * conversions go through convert, which opens one iconv handle per call through IconvHandle and
 * collects output in 4096-byte chunks. ValidUtf8 builds on Utf8SequenceLength.
 */
#include "platform/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kelda {

namespace {

class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(m_handle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  // iconv_open reports failure as (iconv_t)-1, so that value marks a handle that must not be
  // closed.
  bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return m_handle; }

 private:
  iconv_t m_handle;
};

// Length of the UTF-8 character at `text`: the bytes its lead byte announces, cut short at the first byte
// that is not a continuation byte, so a malformed sequence never swallows the character after it.
size_t utf8CharacterLength(const char* text, size_t available) {
  auto lead = static_cast<unsigned char>(text[0]);
  size_t expected = 1;
  // Other lead bytes, such as a stray continuation byte, count as one byte. With E4 followed by
  // "A", 3 bytes are expected, but "A" is no continuation byte, so the length is 1 and "A" is
  // converted next.
  if (lead >= 0xC2 && lead <= 0xDF)
    expected = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    expected = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    expected = 4;
  size_t length = 1;
  while (length < expected && length < available && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

enum class Invalid { Utf8Character, SingleByte };

// Converts with iconv; where the input cannot be converted, appends `replacement` and skips the offending
// character (or byte) instead of giving up on the whole text.
std::string convert(const std::string& text, const char* to, const char* from, const std::string& replacement,
                    Invalid skip) {
  if (text.empty()) return {};
  IconvHandle handle(to, from);
  // A converter that cannot be opened gives an empty text, the same as empty input.
  if (!handle.valid()) return {};
  std::string result;
  char buffer[4096];
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(handle.get(), &in, &inLeft, &out, &outLeft);
    result.append(buffer, static_cast<size_t>(out - buffer));
    if (rc != static_cast<size_t>(-1)) break;
    // E2BIG only means the output buffer is full; it was just emptied, so iconv is called again.
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (a truncated sequence at the end): replace and move on.
    size_t length = skip == Invalid::Utf8Character ? utf8CharacterLength(in, inLeft) : 1;
    result += replacement;
    in += length;
    inLeft -= length;
    // Resets the converter's shift state so the next character starts fresh.
    iconv(handle.get(), nullptr, nullptr, nullptr, nullptr);
  }
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  iconv(handle.get(), nullptr, nullptr, &out, &outLeft);
  result.append(buffer, static_cast<size_t>(out - buffer));
  return result;
}

}  // namespace

std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
  // An empty pattern would match everywhere, so the text comes back unchanged.
  if (what.empty()) return text;
  std::string result;
  result.reserve(text.size());
  size_t position = 0;
  while (true) {
    size_t found = text.find(what, position);
    if (found == std::string::npos) break;
    result.append(text, position, found - position);
    result += with;
    position = found + what.size();
  }
  result.append(text, position, std::string::npos);
  return result;
}

std::string Utf8ToGbk(const std::string& text) {
  return convert(text, "GBK", "UTF-8", "?", Invalid::Utf8Character);
}

std::string GbkToUtf8(const std::string& text) {
  return convert(text, "UTF-8", "GBK", "\xEF\xBF\xBD", Invalid::SingleByte);
}

std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const auto inRange = [&](std::size_t i, unsigned low, unsigned high) {
    return byte(i) >= low && byte(i) <= high;
  };
  const unsigned lead = byte(at);
  // byte() reads 0 past the end, so a position at or beyond the end and a truncated sequence both
  // give 0.
  if (at < text.size() && lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return inRange(at + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // These bounds reject overlong forms after E0 and surrogates after ED.
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(at + 1, low, high) && inRange(at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs 90 or more to rule out overlong forms, and F4 at most 8F to stay within U+10FFFF.
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(at + 1, low, high) && inRange(at + 2, 0x80, 0xBF) && inRange(at + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text, i);
    // Each byte that starts no valid sequence is replaced on its own, so a three-byte sequence cut
    // to two bytes gives two replacements.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  // Single-row edit distance: row holds the distances from a's current prefix to each prefix of b,
  // and diagonal keeps the previous row's value at j-1. "transfer" and "transfers" give 1.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace kelda
