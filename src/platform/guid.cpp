/*
 * Produces GUID text. NewGuidText fills 16 bytes from getrandom, sets the version and variant
 * bits, and formats the bytes with GuidTextOf.
 */
#include "platform/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace kelda {

std::string GuidTextOf(const std::array<std::uint8_t, 16>& b) {
  // The bytes 01 02 03 04 give data1 = 0x01020304, printed as "01020304".
  unsigned data1 = (unsigned{b[0]} << 24) | (unsigned{b[1]} << 16) | (unsigned{b[2]} << 8) | unsigned{b[3]};
  unsigned data2 = (unsigned{b[4]} << 8) | unsigned{b[5]};
  unsigned data3 = (unsigned{b[6]} << 8) | unsigned{b[7]};
  // The text has 36 characters plus the terminator, so 40 leaves room.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3,
                b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string NewGuidText() {
  std::array<std::uint8_t, 16> bytes{};
  size_t done = 0;
  while (done < bytes.size()) {
    // getrandom may return fewer bytes than asked for; the loop asks again for the remainder.
    ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    done += static_cast<size_t>(n);
  }
  // Mark it as a random GUID, as the system GUID generators do.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, so the fourth group starts with 8, 9, A or B.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return GuidTextOf(bytes);
}

}  // namespace kelda
