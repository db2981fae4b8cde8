/*
 * Keeps images in PostgreSQL: a row in image for the image itself and a row in image_variant for
 * each stored form, with its bytes. Save() sends both kinds in one batch and skips rows that are
 * already there, Exists() looks an image up by its hash, Variant() reads one form back by name,
 * and List() gives names and sizes. Bytes are Base64 text on the way in and out, so the SQL and
 * the C++ side each encode and decode.
 */
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"
#include "platform/base/base64.h"

namespace repositories {

namespace {

// bytea travels as Base64 text: the pool's statements are text both ways.
// encode() breaks its lines every 76 characters.
constexpr std::string_view kVariant =
    "SELECT format, width, height, translate(encode(bytes, 'base64'), E'\\n', '') FROM image_variant "
    "WHERE name = $1";
constexpr std::string_view kInsertImage =
    "INSERT INTO image (sha256, format, width, height) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING";
constexpr std::string_view kInsertVariant =
    "INSERT INTO image_variant (name, sha256, format, width, height, bytes) "
    "VALUES ($1, $2, $3, $4, $5, decode($6, 'base64')) ON CONFLICT DO NOTHING";
// Lists an image by the variant named after its hash, a dot and its format, so its other variants
// do not show, nor does an image without that one. octet_length counts the bytes as stored, not
// their Base64 text; the hash settles the order of equal times.
constexpr std::string_view kList =
    "SELECT v.name, octet_length(v.bytes) FROM image i JOIN image_variant v ON v.name = i.sha256 || '.' || "
    "i.format ORDER BY i.created_at DESC, i.sha256";

class imageRepository final : public interfaces::ImageRepository {
 public:
  explicit imageRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<bool> Exists(const platform::ContextPtr& ctx, std::string_view sha256) const override {
    bool exists = false;
    // SELECT EXISTS gives a row either way, so an unknown hash reads as false and an error is a
    // real failure.
    if (auto read = db_->QueryRow(ctx, "SELECT EXISTS (SELECT 1 FROM image WHERE sha256 = $1)", {sha256})
                        .Scan(exists);
        !read)
      return platform::Fail(std::move(read.error()));
    return exists;
  }

  platform::Result<> Save(const platform::ContextPtr& ctx,
                          const interfaces::ImageRecord& image) const override {
    std::vector<platform::sql::Statement> statements;
    // One more for the image row, which goes first; an image without variants still sends that
    // one.
    statements.reserve(image.variants.size() + 1);
    statements.push_back({kInsertImage, {image.sha256, image.format, image.width, image.height}});
    for (const interfaces::ImageVariant& v : image.variants) {
      statements.push_back(
          {kInsertVariant,
           {v.name, image.sha256, v.format, v.width, v.height, platform::base64::Encode(v.bytes)}});
    }
    auto done = db_->QueryBatch(ctx, statements);
    if (!done) return platform::Fail(std::move(done.error()));
    return {};
  }

  platform::Result<interfaces::ImageVariant> Variant(const platform::ContextPtr& ctx,
                                                     std::string_view name) const override {
    interfaces::ImageVariant variant;
    variant.name = name;
    std::int64_t width = 0, height = 0;
    std::string text;
    if (auto read = db_->QueryRow(ctx, kVariant, {name}).Scan(variant.format, width, height, text); !read)
      return platform::Fail(notFoundForNoRows(std::move(read.error())));
    // 60 bytes travel as 80 characters, which encode() breaks after 76; kVariant has joined them
    // again before the text is decoded here.
    auto bytes = platform::base64::Decode(text);
    if (!bytes) return platform::Fail("image_variant " + variant.name + ": bytes do not decode");
    variant.width = static_cast<int>(width);
    variant.height = static_cast<int>(height);
    variant.bytes = std::move(*bytes);
    return variant;
  }

  platform::Result<std::vector<interfaces::ImageListing>> List(
      const platform::ContextPtr& ctx) const override {
    return readAll<interfaces::ImageListing>(
        db_->Query(ctx, kList),
        [](auto& row, interfaces::ImageListing& i) { return row.Scan(i.name, i.size); });
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

}  // namespace

std::unique_ptr<interfaces::ImageRepository> NewImageRepository(std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<imageRepository>(std::move(db));
}

}  // namespace repositories
