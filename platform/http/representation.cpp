/*
 * Fits a 200 answer that holds a shared body to its request: picks a coding, sets the matching
 * entity tag, and reduces the answer to a 304 when the client's copy is still current. The coding
 * comes first because the tag depends on it, and the request's conditions are then tested against
 * that tag. Both public choosers run the same selection over the parsed qualities and differ only
 * in which codings they count as there. Status and headers change here, so this has to run before
 * the head is serialized.
 */
#include "platform/http/detail/representation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "platform/base/text.h"
#include "platform/http/detail/date.h"
#include "platform/http/detail/state.h"

namespace platform::http::detail {

namespace {

// The qualities an Accept-Encoding value gives identity, gzip and Brotli, by
// Coding; none above zero for a coding it does not accept.
std::array<double, 3> qualities(std::string_view field) {
  // Minus one marks a coding not named, as opposed to zero, which refuses it; only an unnamed one
  // takes the quality of "*". So "gzip;q=0.5, *;q=0" gives identity 0, gzip 0.5 and Brotli 0.
  std::array<double, 3> named = {-1, -1, -1};
  double any = -1;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    std::string_view element = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
    const std::size_t semicolon = element.find(';');
    const std::string_view coding = TrimBlanks(element.substr(0, semicolon));
    double quality = 1;
    if (semicolon != std::string_view::npos) {
      const std::string_view parameter = TrimBlanks(element.substr(semicolon + 1));
      // An element whose first parameter is not a weight is skipped whole, so its coding counts as
      // unnamed.
      if (parameter.size() < 2 || LowerASCII(parameter[0]) != 'q' || parameter[1] != '=') continue;
      const std::string_view value = TrimBlanks(parameter.substr(2));
      const auto parsed = std::from_chars(value.data(), value.data() + value.size(), quality);
      // A weight that is no number refuses nothing and accepts nothing.
      if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size()) continue;
      quality = std::clamp(quality, 0.0, 1.0);
    }
    if (coding == "*") {
      any = quality;
    } else if (EqualFold(coding, "identity")) {
      named[0] = quality;
    } else if (EqualFold(coding, "gzip") || EqualFold(coding, "x-gzip")) {
      named[1] = quality;
    } else if (EqualFold(coding, "br")) {
      named[2] = quality;
    }
  }
  for (double& quality : named) {
    if (quality < 0) quality = any;
  }
  // Unnamed, identity is acceptable but comes after any coding accepted.
  if (named[0] < 0) named[0] = std::numeric_limits<double>::min();
  return named;
}

bool notModified(const Ctx& c, std::string_view etag) {
  if ((CtxAccess::MethodBit(c) & (kGet | kHead)) == 0) return false;
  // If-None-Match, when present, decides alone: if no tag matches, the answer is sent in full
  // whatever the dates say.
  if (const std::string_view tags = c.Get("If-None-Match"); !tags.empty()) return NoneMatchNames(tags, etag);
  const std::string_view since = c.Get("If-Modified-Since");
  const std::string_view modified = c.GetRespHeader("Last-Modified");
  if (since.empty() || modified.empty()) return false;
  const auto sinceTime = ParseHTTPDate(since);
  const auto modifiedTime = ParseHTTPDate(modified);
  return sinceTime && modifiedTime && *modifiedTime <= *sinceTime;
}

// The coding of highest quality among those `kept` says are there.
template <typename Kept>
Coding choose(std::string_view acceptEncoding, const Kept& kept) {
  if (acceptEncoding.empty()) return Coding::identity;
  const std::array<double, 3> quality = qualities(acceptEncoding);
  Coding best = Coding::identity;
  double bestQuality = quality[0];
  for (Coding coding : {Coding::gzip, Coding::br}) {
    const double q = quality[static_cast<std::size_t>(coding)];
    // With >= a later coding wins a tie: "gzip, br" gives Brotli, and identity loses to either at
    // equal quality. Identity remains the fallback even at quality zero.
    if (kept(coding) && q > 0 && q >= bestQuality) {
      best = coding;
      bestQuality = q;
    }
  }
  return best;
}

}  // namespace

Coding ChooseCoding(std::string_view acceptEncoding, const Body& body) {
  return choose(acceptEncoding, [&body](Coding coding) { return body.Has(coding); });
}

Coding PreferredCoding(std::string_view acceptEncoding) {
  return choose(acceptEncoding, [](Coding) { return true; });
}

// Compares weakly: a W/ before a listed tag is dropped, while `etag` is taken as it stands, quotes
// included. For W/"a", "b" the tag "b" matches on the second round. A malformed list stops the
// search with false, which leads to a full answer.
bool NoneMatchNames(std::string_view ifNoneMatch, std::string_view etag) {
  std::string_view rest = TrimBlanks(ifNoneMatch);
  if (rest == "*") return true;
  while (!rest.empty()) {
    while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ' || rest.front() == '\t')) {
      rest.remove_prefix(1);
    }
    if (rest.starts_with("W/")) rest.remove_prefix(2);
    if (rest.empty() || rest.front() != '"') return false;
    // Looking for the closing quote rather than the next comma keeps a tag with a comma inside it
    // whole.
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(0, close + 1) == etag) return true;
    rest.remove_prefix(close + 1);
  }
  return false;
}

void CtxAccess::Represent(Ctx& c) {
  if (!c.sharedBody_ || c.status_ != 200) return;
  const http::Body& body = *c.sharedBody_;
  const Coding coding = body.Encoded() ? ChooseCoding(c.Get("Accept-Encoding"), body) : Coding::identity;
  // Added even when identity is chosen or a 304 follows, since caches must know that the answer
  // varies with that header.
  if (body.Encoded()) c.Append("Vary", "Accept-Encoding");
  const std::string_view etag = body.ETag(coding);
  c.Set("ETag", etag);
  if (notModified(c, etag)) {
    c.status_ = 304;
    return;
  }
  c.coding_ = coding;
  if (coding != Coding::identity) c.Set("Content-Encoding", CodingName(coding));
}

}  // namespace platform::http::detail
