/*
 * Parses, converts, offsets and prints IP addresses of both families. The bytes sit in one 16-byte
 * array in network order, and the family decides how many of them count. The operations return new
 * addresses rather than changing the one they are called on.
 */
#include "net/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vexa::net {
namespace {

constexpr std::array<std::uint8_t, 12> k_v4_mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

// Only the first four bytes are written; the other twelve keep their initial zeros, which the
// defaulted comparison relies on.
IpAddress IpAddress::from_v4(const std::array<std::uint8_t, 4>& bytes) {
  IpAddress address;
  address.m_family = IpFamily::v4;
  std::copy(bytes.begin(), bytes.end(), address.m_bytes.begin());
  return address;
}

IpAddress IpAddress::from_v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress address;
  address.m_family = IpFamily::v6;
  address.m_bytes = bytes;
  return address;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL would cut the text short.
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string terminated(text);
  // No IPv4 literal contains a colon, so its presence alone picks the family.
  if (text.find(':') != std::string_view::npos) {
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
    return from_v6(bytes);
  }
  std::array<std::uint8_t, 4> bytes{};
  if (inet_pton(AF_INET, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
  return from_v4(bytes);
}

std::span<const std::uint8_t> IpAddress::bytes() const {
  // The span points into this object and must not outlive it.
  return std::span<const std::uint8_t>(m_bytes.data(), is_v4() ? 4 : 16);
}

bool IpAddress::is_v4_mapped() const {
  return m_family == IpFamily::v6 && std::equal(k_v4_mapped_prefix.begin(), k_v4_mapped_prefix.end(), m_bytes.begin());
}

IpAddress IpAddress::unmapped() const {
  if (!is_v4_mapped()) return *this;
  // The IPv4 address is the last four bytes, after the twelve-byte prefix.
  return from_v4({m_bytes[12], m_bytes[13], m_bytes[14], m_bytes[15]});
}

IpAddress IpAddress::mapped() const {
  if (!is_v4()) return *this;
  std::array<std::uint8_t, 16> bytes{};
  std::copy(k_v4_mapped_prefix.begin(), k_v4_mapped_prefix.end(), bytes.begin());
  std::copy(m_bytes.begin(), m_bytes.begin() + 4, bytes.begin() + 12);
  return from_v6(bytes);
}

IpAddress IpAddress::plus(std::uint64_t offset) const {
  IpAddress result = *this;
  const auto width = static_cast<int>(bytes().size());
  // Byte-wise addition with carry, from the least significant byte.
  unsigned carry = 0;
  // The index is signed so that the loop can end below zero. For IPv4 only the low 32 bits of the
  // offset are used.
  for (int index = width - 1; index >= 0; --index) {
    const unsigned sum = result.m_bytes[index] + static_cast<unsigned>(offset & 0xff) + carry;
    result.m_bytes[index] = static_cast<std::uint8_t>(sum & 0xff);
    carry = sum >> 8;
    offset >>= 8;
  }
  return result;
}

std::string IpAddress::to_string() const {
  if (is_v4()) {
    // Every request's connect-to line has one; the C library formats it through printf.
    char buffer[16];
    char* end = buffer;
    for (std::size_t index = 0; index < 4; ++index) {
      if (index > 0) *end++ = '.';
      end = std::to_chars(end, buffer + sizeof buffer, m_bytes[index]).ptr;
    }
    return std::string(buffer, end);
  }
  // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator.
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, m_bytes.data(), buffer, sizeof buffer);
  return buffer;
}

std::string join_host_port(std::string_view host, std::uint16_t port) {
  std::string joined;
  // A colon in the host marks an IPv6 literal; without brackets its last group could not be told
  // from the port. The host must not be bracketed already.
  if (host.find(':') != std::string_view::npos) {
    joined.append("[").append(host).append("]");
  } else {
    joined.append(host);
  }
  return joined.append(":").append(std::to_string(port));
}

}  // namespace vexa::net
