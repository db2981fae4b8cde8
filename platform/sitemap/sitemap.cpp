/*
 * Turns a list of addresses into sitemap XML, cut into as many urlset documents as the limits
 * require, and writes the index that names the resulting files. Both kinds of document start in
 * `opened` and get their items from `entry`, so they differ in element names alone. Split keeps a
 * running byte count and decides before each address whether the current document must be closed
 * first.
 */
#include "platform/sitemap/sitemap.h"

#include <string_view>
#include <utility>

#include "platform/xml/xml.h"

namespace platform::sitemap {

namespace {

constexpr std::string_view kNamespace = "http://www.sitemaps.org/schemas/sitemap/0.9";

xml::Writer opened(std::string_view root) {
  xml::Writer out;
  out.Open(root, {{"xmlns", kNamespace}});
  return out;
}

// An address of a urlset (`name` "url") or a file of an index ("sitemap").
void entry(xml::Writer& out, std::string_view name, const URL& url) {
  out.Open(name);
  out.Element("loc", url.loc);
  if (url.lastmod) out.Element("lastmod", url.lastmod->RFC3339());
  out.Close();
}

}  // namespace

std::vector<URLSet> Split(std::span<const URL> urls, const Limits& limits) {
  // The size of a finished document without addresses. Counting starts from it, so the closing tag
  // is already paid for while the document is still open.
  const std::size_t envelope = opened("urlset").Finish().size();
  std::vector<URLSet> sets;
  xml::Writer out = opened("urlset");
  URLSet filling;
  std::size_t count = 0;
  std::size_t bytes = envelope;
  for (const URL& url : urls) {
    // What the address adds, written alone at the same depth.
    xml::Writer alone = opened("urlset");
    const std::size_t before = alone.Size();
    entry(alone, "url", url);
    const std::size_t size = alone.Size() - before;
    // `count > 0` keeps an oversized address from closing an empty file: it is written, and the
    // next address then starts a new file. With a limit of 3 addresses, 7 addresses give files of
    // 3, 3 and 1.
    if (count > 0 && (count == limits.addresses || bytes + size > limits.bytes)) {
      filling.bytes = std::move(out).Finish();
      sets.push_back(std::move(filling));
      // Moving from an optional leaves it engaged, so without this reset the old file's lastmod
      // could carry over to the next one.
      filling = {};
      out = opened("urlset");
      count = 0;
      bytes = envelope;
    }
    entry(out, "url", url);
    ++count;
    bytes += size;
    if (url.lastmod && (!filling.lastmod || url.lastmod->instant > filling.lastmod->instant)) {
      filling.lastmod = url.lastmod;
    }
  }
  // Closes the last file, which the loop never does. With no addresses, this is the single empty
  // urlset.
  filling.bytes = std::move(out).Finish();
  sets.push_back(std::move(filling));
  return sets;
}

std::string Index(std::span<const URL> files) {
  xml::Writer out = opened("sitemapindex");
  for (const URL& file : files) entry(out, "sitemap", file);
  return std::move(out).Finish();
}

}  // namespace platform::sitemap
