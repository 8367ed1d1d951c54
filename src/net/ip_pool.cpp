#include "net/ip_pool.h"

#include <limits>
#include <stdexcept>

#include "base/message_format.h"
#include "net/ip_net.h"
#include "net/option_text.h"

namespace vexa::net {
namespace {

// Pool sizes beyond 64 bits only arise from huge IPv6 blocks; a VU index never reaches them, so
// saturating keeps index arithmetic exact for every index that can occur.
constexpr std::uint64_t k_saturated = std::numeric_limits<std::uint64_t>::max();

__extension__ typedef unsigned __int128 Uint128;

Uint128 to_integer(const IpAddress& address) {
  Uint128 value = 0;
  for (const auto byte : address.bytes()) value = (value << 8) | byte;
  return value;
}

std::uint64_t saturate(Uint128 value) { return value > k_saturated ? k_saturated : static_cast<std::uint64_t>(value); }

std::uint64_t add_saturating(std::uint64_t left, std::uint64_t right) {
  return left > k_saturated - right ? k_saturated : left + right;
}

struct BlockRange {
  IpAddress first;
  std::uint64_t count;
};

base::Result<BlockRange> parse_range(std::string_view entry) {
  const auto hyphen = entry.find('-');
  const auto wrong = [&] { return base::fail("wrong IP range format: " + std::string(entry)); };
  if (entry.find('-', hyphen + 1) != std::string_view::npos) return wrong();
  const auto first = IpAddress::parse(trim_blanks(entry.substr(0, hyphen)));
  const auto last = IpAddress::parse(trim_blanks(entry.substr(hyphen + 1)));
  if (!first || !last) return wrong();
  if (first->family() != last->family()) return base::fail("mixed IP range format: " + std::string(entry));
  if (*last < *first) return base::fail("negative IP range: " + std::string(entry));
  return BlockRange{*first, saturate(to_integer(*last) - to_integer(*first) + 1)};
}

base::Result<BlockRange> parse_cidr_block(std::string_view entry) {
  auto net = IpNet::parse(entry);
  if (!net) return base::fail(base::format_message("parseCIDR() failed parsing %s: %w", entry, net.error()));
  const int host_bits = static_cast<int>(net->network().bytes().size()) * 8 - net->prefix_length();
  const std::uint64_t count = host_bits >= 64 ? k_saturated : std::uint64_t{1} << host_bits;
  // An IPv4 network and broadcast address cannot be a source address.
  if (net->network().is_v4() && count > 2) return BlockRange{net->network().plus(1), count - 2};
  return BlockRange{net->network(), count};
}

base::Result<BlockRange> parse_entry(std::string_view entry) {
  if (entry.find('-') != std::string_view::npos) return parse_range(entry);
  if (entry.find('/') != std::string_view::npos) return parse_cidr_block(entry);
  if (const auto address = IpAddress::parse(entry)) return BlockRange{*address, 1};
  return base::fail(base::format_message("%s is not a valid IP, IP range or CIDR", entry));
}

}  // namespace

base::Result<IpPool> IpPool::parse(std::string_view text) {
  IpPool pool;
  pool.m_text = std::string(text);
  auto entries = split_option_list(text);
  // An empty text is one empty entry, so it fails like any other address that is not one.
  if (entries.empty()) entries.emplace_back();
  for (const auto& entry : entries) {
    auto block = parse_entry(entry);
    if (!block) return std::unexpected(std::move(block.error()));
    pool.m_blocks.push_back(Block{block->first, block->count});
    pool.m_size = add_saturating(pool.m_size, block->count);
  }
  return pool;
}

IpAddress IpPool::get_ip(std::uint64_t index) const {
  if (m_size == 0) throw std::logic_error("IpPool::get_ip on an empty pool");
  index %= m_size;
  for (const auto& block : m_blocks) {
    if (index < block.count) return block.first.plus(index);
    index -= block.count;
  }
  // Only reachable when the size saturated; the index then lies in the saturated block.
  return m_blocks.back().first.plus(index);
}

IpAddress IpPool::address_for_vu(std::uint64_t local_vu_number) const {
  return get_ip(local_vu_number == 0 ? 0 : local_vu_number - 1);
}

}  // namespace vexa::net
