#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa::net {

enum class IpFamily : std::uint8_t { v4, v6 };

// An IPv4 or IPv6 address, kept in the family it was written in: "::ffff:10.0.0.1" stays IPv6
// (use unmapped() to see the IPv4 address inside it).
class IpAddress {
 public:
  // 0.0.0.0
  IpAddress() = default;

  static IpAddress from_v4(const std::array<std::uint8_t, 4>& bytes);
  static IpAddress from_v6(const std::array<std::uint8_t, 16>& bytes);
  // A literal without brackets, port or zone: "10.0.0.1", "fd:1::1". Anything else gives nothing.
  static std::optional<IpAddress> parse(std::string_view text);

  IpFamily family() const { return m_family; }
  bool is_v4() const { return m_family == IpFamily::v4; }
  // 4 bytes for IPv4, 16 for IPv6, network order.
  std::span<const std::uint8_t> bytes() const;
  // Whether this is an IPv6 address of the form ::ffff:a.b.c.d.
  bool is_v4_mapped() const;
  // The IPv4 address inside a mapped IPv6 one; any other address unchanged.
  IpAddress unmapped() const;
  // The ::ffff:a.b.c.d form of an IPv4 address; an IPv6 address unchanged.
  IpAddress mapped() const;
  // The address plus offset, wrapping within the family's width.
  IpAddress plus(std::uint64_t offset) const;

  // "10.0.0.1", "fd:1::1", "::ffff:10.0.0.1".
  std::string to_string() const;

  // Orders IPv4 before IPv6, then by bytes.
  auto operator<=>(const IpAddress&) const = default;
  bool operator==(const IpAddress&) const = default;

 private:
  IpFamily m_family = IpFamily::v4;
  // IPv4 uses the first four bytes; the rest stay zero so that comparison works.
  std::array<std::uint8_t, 16> m_bytes{};
};

// "ip:port", with the IPv6 literal in brackets: "[fd:1::1]:443".
std::string join_host_port(std::string_view host, std::uint16_t port);

}  // namespace vexa::net
