/*
 * Finds the client and scheme of a request that came through proxies. Address text is parsed into
 * sixteen bytes and a family flag, and an AddressSet holds such bases with a prefix length each.
 * ForwardedClient asks that set about the peer first and then about the hops, nearest first, while
 * ForwardedScheme only reads text and leaves checking the peer to its caller.
 */
#include "platform/http/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "platform/base/text.h"

namespace platform::http {

namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The entries of a comma-separated list, blanks trimmed.
std::vector<std::string_view> entries(std::string_view list) {
  // Empty entries are kept: "a,,b" gives three and an empty list gives one, so callers handle a
  // blank list first. The views point into the caller's text.
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t comma = list.find(',');
    out.push_back(TrimBlanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return out;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<IPAddress> IPAddress::Parse(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton wants a terminated string; no address is longer than this.
  char buffer[64];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = '\0';
  IPAddress address;
  if (::inet_pton(AF_INET, buffer, address.bytes_.data()) == 1) {
    address.v4_ = true;
    return address;
  }
  if (::inet_pton(AF_INET6, buffer, address.bytes_.data()) != 1) return std::nullopt;
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes_.begin())) {
    std::copy(address.bytes_.begin() + 12, address.bytes_.end(), address.bytes_.begin());
    std::fill(address.bytes_.begin() + 4, address.bytes_.end(), 0);
    address.v4_ = true;
  }
  return address;
}

std::string IPAddress::String() const {
  char buffer[INET6_ADDRSTRLEN];
  ::inet_ntop(v4_ ? AF_INET : AF_INET6, bytes_.data(), buffer, sizeof buffer);
  return buffer;
}

bool IPAddress::SharesPrefix(const IPAddress& other, int bits) const {
  if (v4_ != other.v4_) return false;
  const int whole = bits / 8;
  if (!std::equal(bytes_.begin(), bytes_.begin() + whole, other.bytes_.begin())) return false;
  const int rest = bits % 8;
  // Returning here also keeps a 128-bit prefix from reading bytes_[16], past the end.
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (bytes_[whole] & mask) == (other.bytes_[whole] & mask);
}

Result<AddressSet> AddressSet::Parse(std::string_view list) {
  AddressSet set;
  if (TrimBlanks(list).empty()) return set;
  for (const std::string_view entry : entries(list)) {
    const std::size_t slash = entry.find('/');
    const std::optional<IPAddress> base = IPAddress::Parse(entry.substr(0, slash));
    Range range;
    bool valid = base.has_value();
    if (valid) {
      range.base = *base;
      const int most = base->V4() ? 32 : 128;
      range.bits = most;
      if (slash != std::string_view::npos) {
        const std::string_view bits = entry.substr(slash + 1);
        const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), range.bits);
        // The number must fill the text: "8x" stops short of the end, and "-1" parses but is below
        // zero.
        valid = !bits.empty() && error == std::errc() && end == bits.data() + bits.size() &&
                range.bits >= 0 && range.bits <= most;
      }
    }
    if (!valid) {
      // Appended piece by piece: GCC misreads a concatenation with a literal first as an overlap.
      std::string text = "\"";
      text.append(entry).append("\" is neither an IP address nor a CIDR range");
      return Fail(std::move(text));
    }
    set.ranges_.push_back(range);
  }
  return set;
}

bool AddressSet::Contains(const IPAddress& address) const {
  return std::ranges::any_of(
      ranges_, [&](const Range& range) { return range.base.SharesPrefix(address, range.bits); });
}

bool AddressSet::Contains(std::string_view address) const {
  const std::optional<IPAddress> parsed = IPAddress::Parse(address);
  return parsed && Contains(*parsed);
}

std::string ForwardedClient(const AddressSet& trusted, std::string_view peer, std::string_view forwardedFor) {
  std::string client(peer);
  if (TrimBlanks(forwardedFor).empty() || !trusted.Contains(peer)) return client;
  const std::vector<std::string_view> hops = entries(forwardedFor);
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    const std::optional<IPAddress> address = IPAddress::Parse(*hop);
    if (!address) break;
    client = address->String();
    if (!trusted.Contains(*address)) break;
  }
  return client;
}

std::string_view ForwardedScheme(std::string_view forwardedProto) {
  // Without a comma, npos + 1 wraps to 0 and the whole value is taken.
  const std::string_view last = TrimBlanks(forwardedProto.substr(forwardedProto.rfind(',') + 1));
  if (EqualFold(last, "https")) return "https";
  if (EqualFold(last, "http")) return "http";
  return {};
}

}  // namespace platform::http
