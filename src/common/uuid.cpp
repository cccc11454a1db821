/*
 * Fills buffers from the kernel's random source and formats sixteen such bytes as a version 4
 * UUID.
 */
#include "common/uuid.hpp"

#include <sys/random.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace wavelark {

void secure_random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("secure random source unavailable");
    }
    // getrandom may return fewer bytes than asked for, so the loop goes on behind those received.
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  secure_random_bytes(b.data(), b.size());
  // Sets the version and variant bits: a byte 6 of 0xAB becomes 0x4B, a byte 8 of 0xFF becomes
  // 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace wavelark
