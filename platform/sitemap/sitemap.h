#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/time.h"

// Documents of the sitemaps.org protocol, version 0.9: the addresses a site
// gives crawlers, in files within the protocol's limits, and the index that
// lists those files.
namespace platform::sitemap {

// An address of a page, or of a file in an index, absolute, and when what it
// names last changed when that is known.
struct URL {
  std::string loc;
  std::optional<Time> lastmod;
};

// What one file may hold: the protocol allows 50,000 addresses and 50 MiB
// (52,428,800 bytes) before compression.
struct Limits {
  std::size_t addresses = 50'000;
  std::size_t bytes = 52'428'800;
};

// A urlset document, and the newest lastmod of its addresses for the index.
struct URLSet {
  std::string bytes;
  std::optional<Time> lastmod;
};

// The urlsets of `urls` in their order, each filled up to the limits; one,
// empty, when there are none. An address that alone passes the byte limit
// gets a file to itself.
std::vector<URLSet> Split(std::span<const URL> urls, const Limits& limits = {});

// A sitemapindex listing `files`.
std::string Index(std::span<const URL> files);

}  // namespace platform::sitemap
