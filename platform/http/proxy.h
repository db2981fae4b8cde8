#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

// Who a request comes from when it passes through reverse proxies.
namespace platform::http {

// An IPv4 or IPv6 address. An IPv4-mapped IPv6 address (::ffff:192.0.2.1) is
// the IPv4 address it maps.
class IPAddress {
 public:
  // Dotted IPv4 or textual IPv6 (also in brackets, "[2001:db8::1]"); nothing
  // for any other text.
  static std::optional<IPAddress> Parse(std::string_view text);

  bool V4() const { return v4_; }
  // The canonical text: dotted IPv4, or RFC 5952 IPv6.
  std::string String() const;
  // Whether the first `bits` bits equal those of `other`, of the same family.
  bool SharesPrefix(const IPAddress& other, int bits) const;

 private:
  std::array<std::uint8_t, 16> bytes_{};  // an IPv4 address in the first four
  bool v4_ = false;
};

// Addresses and CIDR ranges, such as the proxies a server trusts.
class AddressSet {
 public:
  // A comma-separated list of addresses and ranges ("10.0.0.0/8, 2001:db8::/32,
  // 127.0.0.1"); blanks around entries are ignored, an empty list is empty.
  // The error names the first entry that is neither.
  static Result<AddressSet> Parse(std::string_view list);

  bool Empty() const { return ranges_.empty(); }
  bool Contains(const IPAddress& address) const;
  bool Contains(std::string_view address) const;

 private:
  struct Range {
    IPAddress base;
    int bits = 0;
  };
  std::vector<Range> ranges_;
};

// The client behind `peer`: from a peer in `trusted`, the right-most address
// of the X-Forwarded-For list `forwardedFor` (every such header, joined by
// commas in order) that is not itself in `trusted`, or the left-most when all
// are. An entry that is no address ends the walk at the trusted hop to its
// right. From any other peer, and without the header, the peer itself.
std::string ForwardedClient(const AddressSet& trusted, std::string_view peer, std::string_view forwardedFor);

// The scheme an X-Forwarded-Proto value from a trusted peer names: the last
// of its comma-separated entries in lower case when that is "http" or
// "https", else empty.
std::string_view ForwardedScheme(std::string_view forwardedProto);

}  // namespace platform::http
