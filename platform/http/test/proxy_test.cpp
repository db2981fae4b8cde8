/*
 * Checks how the client's address and scheme are taken from forwarding headers, first through the
 * parsing and lookup functions alone, then through a running server. A parsed address set decides
 * whether a peer's headers count at all, and the forwarded list is then read from its right end.
 * The server test sends the same requests under two sets, one holding the loopback peer and one
 * not, and compares what handlers, observers and the same-origin check make of them.
 */
#include "platform/http/proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/http/http.h"
#include "platform/http/middleware/sameorigin.h"
#include "platform/http/test/client.h"

namespace platform::http {
namespace {

namespace client = platform::http::testing;

// For lists that must parse. A bad list is recorded as a test failure and gives an empty set, so
// the calling test runs on.
AddressSet set(std::string_view list) {
  Result<AddressSet> parsed = AddressSet::Parse(list);
  EXPECT_TRUE(parsed) << list << ": " << parsed.error().Text();
  return parsed.value_or(AddressSet{});
}

TEST(TrustedProxies, ParsesAddressesAndRangesOfBothFamilies) {
  struct Row {
    const char* list;
    std::vector<const char*> in, out;
  };
  const Row rows[] = {
      {"", {}, {"127.0.0.1", "::1"}},
      {" 127.0.0.1 ", {"127.0.0.1", "::ffff:127.0.0.1"}, {"127.0.0.2", "::1"}},
      {"10.0.0.0/8, 192.168.1.0/24", {"10.255.0.1", "192.168.1.77"}, {"11.0.0.1", "192.168.2.1"}},
      {"172.16.0.0/12", {"172.31.255.255"}, {"172.32.0.0"}},
      {"0.0.0.0/0", {"203.0.113.9"}, {"2001:db8::1"}},
      {"2001:db8::/32,::1", {"2001:db8:ffff::1", "::1", "[::1]"}, {"2001:db9::1", "127.0.0.1"}},
      {"fd00::/7", {"fdff::1", "fc00::2"}, {"fe80::1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    const AddressSet trusted = set(row.list);
    EXPECT_EQ(trusted.Empty(), std::string_view(row.list).empty());
    for (const char* address : row.in) EXPECT_TRUE(trusted.Contains(address)) << address;
    for (const char* address : row.out) EXPECT_FALSE(trusted.Contains(address)) << address;
  }
}

TEST(TrustedProxies, RefusesWhatIsNoAddressNamingTheEntry) {
  struct Row {
    const char* list;
    const char* error;
  };
  // An empty entry between two commas is an error, unlike an empty list, which parses to an empty
  // set.
  const Row rows[] = {
      {"10.0.0.300", R"("10.0.0.300" is neither an IP address nor a CIDR range)"},
      {"10.0.0.0/33", R"("10.0.0.0/33" is neither an IP address nor a CIDR range)"},
      {"::1/129", R"("::1/129" is neither an IP address nor a CIDR range)"},
      {"10.0.0.0/", R"("10.0.0.0/" is neither an IP address nor a CIDR range)"},
      {"127.0.0.1,,::1", R"("" is neither an IP address nor a CIDR range)"},
      {"localhost", R"("localhost" is neither an IP address nor a CIDR range)"},
      {"10.0.0.0/8x", R"("10.0.0.0/8x" is neither an IP address nor a CIDR range)"},
  };
  for (const Row& row : rows) {
    Result<AddressSet> parsed = AddressSet::Parse(row.list);
    ASSERT_FALSE(parsed) << row.list;
    EXPECT_EQ(parsed.error().Text(), row.error);
  }
}

TEST(TrustedProxies, TheClientIsTheRightMostUntrustedHop) {
  const AddressSet trusted = set("127.0.0.1, 10.0.0.0/8, 2001:db8::/32");
  struct Row {
    const char* name;
    const char* peer;
    const char* forwardedFor;
    const char* client;
  };
  const Row rows[] = {
      {"an untrusted peer's header is ignored", "203.0.113.5", "198.51.100.1", "203.0.113.5"},
      {"a trusted peer without the header", "127.0.0.1", "", "127.0.0.1"},
      {"one hop", "127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"a spoofed entry left of the real client", "127.0.0.1", "1.2.3.4, 198.51.100.1", "198.51.100.1"},
      {"trusted hops are skipped", "127.0.0.1", "198.51.100.1, 10.1.2.3,10.0.0.9", "198.51.100.1"},
      {"every hop trusted: the left-most", "127.0.0.1", "10.0.0.1, 10.0.0.2", "10.0.0.1"},
      {"IPv6 client", "127.0.0.1", "2001:0DB9:0::1", "2001:db9::1"},
      {"IPv6 in brackets behind an IPv6 proxy", "127.0.0.1", "[2001:db9::7], 2001:db8::1", "2001:db9::7"},
      {"IPv4-mapped IPv6", "127.0.0.1", "::ffff:198.51.100.1", "198.51.100.1"},
      {"garbage on the right: the trusted peer", "127.0.0.1", "198.51.100.1, not-an-address", "127.0.0.1"},
      {"garbage behind trusted hops: the nearest of them", "127.0.0.1", "junk, 10.0.0.5", "10.0.0.5"},
      {"an address with a port is no address", "127.0.0.1", "198.51.100.1:4711", "127.0.0.1"},
      {"empty entries", "127.0.0.1", " , ", "127.0.0.1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ForwardedClient(trusted, row.peer, row.forwardedFor), row.client) << row.name;
  }
  EXPECT_EQ(ForwardedClient(AddressSet{}, "127.0.0.1", "198.51.100.1"), "127.0.0.1") << "none trusted";
}

TEST(TrustedProxies, TheSchemeIsTheLastForwardedOne) {
  struct Row {
    const char* proto;
    const char* scheme;
  };
  // The last entry is taken, as the nearest proxy appends it, and anything but http or https gives
  // an empty scheme.
  for (const Row& row :
       {Row{"https", "https"}, Row{"HTTPS", "https"}, Row{"http", "http"}, Row{"http, https", "https"},
        Row{"https,http", "http"}, Row{"ftp", ""}, Row{"", ""}, Row{"https ; x", ""}}) {
    EXPECT_EQ(ForwardedScheme(row.proto), row.scheme) << row.proto;
  }
}

// The server believes the forwarding headers of trusted peers only, and the
// same-origin check takes the forwarded scheme.
TEST(TrustedProxies, TheServerTellsHandlersAndObserversTheForwardedClient) {
  for (const char* trustedList : {"127.0.0.0/8", "10.0.0.0/8"}) {
    SCOPED_TRACE(trustedList);
    const bool trusted = std::string_view(trustedList) == "127.0.0.0/8";
    Config config;
    config.disableStartupMessage = true;
    config.ioThreads = 1;
    config.trustedProxies = set(trustedList);
    std::mutex mutex;
    std::vector<std::string> observed;
    // The observer runs on the server's side while the test thread owns the vector, hence the
    // mutex.
    config.observers.push_back([&](const Exchange& e) {
      std::lock_guard lock(mutex);
      observed.push_back(std::string(e.ctx.IP()) + " " + std::string(e.ctx.Route()));
    });
    App app(std::move(config));
    app.Get("/who", [](Ctx& c) {
      return c.SendString(std::string(c.IP()) + " " + std::string(c.ForwardedScheme()));
    });
    app.Post("/form", sameorigin::New(), [](Ctx& c) { return c.SendString("accepted"); });
    Result<std::uint16_t> port = app.Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Text();

    // Two header lines of one name count as one list in order, so the second line holds the
    // right-most hop. Without trust the scheme is empty, which leaves the trailing space in the
    // expected body.
    Result<client::Response> who = client::Fetch(*port, "GET", "/who",
                                                 {{"X-Forwarded-For", "198.51.100.1"},
                                                  {"X-Forwarded-For", "198.51.100.2"},
                                                  {"X-Forwarded-Proto", "https"}});
    ASSERT_TRUE(who) << who.error().Text();
    EXPECT_EQ(who->body, trusted ? "198.51.100.2 https" : "127.0.0.1 ");

    // The connection itself is plain HTTP, so the https Origin matches only if the forwarded
    // scheme is believed; otherwise the check answers 403.
    Result<client::Response> form = client::Fetch(
        *port, "POST", "/form", {{"Origin", "https://127.0.0.1"}, {"X-Forwarded-Proto", "https"}});
    ASSERT_TRUE(form) << form.error().Text();
    EXPECT_EQ(form->status, trusted ? 200 : 403);

    // Shutdown comes before the comparison, which expects both exchanges to have been reported by
    // then.
    app.Shutdown();
    std::lock_guard lock(mutex);
    std::ranges::sort(observed);
    EXPECT_EQ(observed, (std::vector<std::string>{"127.0.0.1 /form",
                                                  trusted ? "198.51.100.2 /who" : "127.0.0.1 /who"}));
  }
}

}  // namespace
}  // namespace platform::http
