/*
 * Reads and writes tags, their links to articles and the redirects from their old addresses. Each
 * method sends one statement with bound parameters through the shared querier; readAll and readOne
 * then build the results with a scan function, while writes return the outcome of Exec as it is.
 * The scan functions take columns by position, so the select lists keep the order id, url, tag. No
 * method opens a transaction or keeps anything between calls.
 */
#include "internal/repositories/queries.h"
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"

namespace repositories {

class tagRepository final : public interfaces::TagRepository {
 public:
  explicit tagRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<std::vector<models::Tag>> GetAllUsed(const platform::ContextPtr& ctx) const override {
    // Grouping by the tag's id folds its links into one row: a tag on three published articles
    // comes once. A tag found only on unpublished articles is left out. The rows have no set
    // order.
    return readAll<models::Tag>(
        db_->Query(
            ctx,
            "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id "
            "IN (SELECT id FROM article WHERE is_active = true) GROUP BY t.id"),
        scanTag);
  }

  platform::Result<models::Tag> GetByURL(const platform::ContextPtr& ctx,
                                         std::string_view url) const override {
    // The address is compared exactly, and finding no row is an error rather than an empty tag.
    return readOne<models::Tag>(
        db_->QueryRow(ctx, "SELECT id, url, tag FROM tag WHERE url = $1 LIMIT 1", {url}), scanTag);
  }

  platform::Result<models::Tag> GetByID(const platform::ContextPtr& ctx, std::int64_t id) const override {
    return readOne<models::Tag>(
        db_->QueryRow(ctx, "SELECT id, url, tag FROM tag WHERE id = $1 LIMIT 1", {id}), scanTag);
  }

  platform::Result<std::vector<models::Tag>> GetAll(const platform::ContextPtr& ctx) const override {
    return readAll<models::Tag>(db_->Query(ctx, kAllTags), scanTag);
  }

  platform::Result<std::vector<models::Tag>> GetByArticleID(const platform::ContextPtr& ctx,
                                                            std::int64_t id) const override {
    return readAll<models::Tag>(db_->Query(ctx, kTagsByArticleID, {id}), scanTag);
  }

  platform::Result<bool> IsUsed(const platform::ContextPtr& ctx, std::int64_t id) const override {
    std::int64_t count = 0;
    auto row = db_->QueryRow(ctx, "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = $1", {id});
    // COUNT returns a row even when there are no links, so an unknown tag gives false and an error
    // here means the query itself failed. Links to unpublished articles count too, unlike in
    // GetAllUsed.
    if (auto scanned = row.Scan(count); !scanned) return std::unexpected(scanned.error());
    return count > 0;
  }

  platform::Result<> Add(const platform::ContextPtr& ctx, const models::Tag& req) const override {
    // The id in `req` is not sent; the database assigns one.
    return db_->Exec(ctx, "INSERT INTO tag (tag,url) VALUES ($1,$2)", {req.Tag, req.URL});
  }

  platform::Result<> Update(const platform::ContextPtr& ctx, const models::Tag& req) const override {
    // An id that matches no tag changes nothing and still counts as success.
    return db_->Exec(ctx, "UPDATE tag SET tag = $1, url = $2 WHERE id = $3", {req.Tag, req.URL, req.ID});
  }

  platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t id) const override {
    // Only the tag row is named here; its rows in article_tag are left to the database to remove.
    return db_->Exec(ctx, "DELETE FROM tag WHERE id = $1", {id});
  }

  platform::Result<> AddRedirect(const platform::ContextPtr& ctx, std::string_view oldURL,
                                 std::int64_t id) const override {
    // An old address that is already recorded is pointed at the new tag instead of failing: after
    // ("old", 1) and then ("old", 2) there is one row, leading to tag 2.
    return db_->Exec(ctx,
                     "INSERT INTO tag_redirect (url, tag_id) VALUES ($1, $2) ON CONFLICT (url) DO UPDATE SET "
                     "tag_id = EXCLUDED.tag_id",
                     {oldURL, id});
  }

  platform::Result<std::string> GetRedirect(const platform::ContextPtr& ctx,
                                            std::string_view oldURL) const override {
    // Returns the address the tag has now, since the redirect stores only its id: if "old" leads
    // to tag 1 and tag 1 is renamed to "golang", the answer is "golang". An unknown old address
    // gives no row and so an error.
    return readOne<std::string>(
        db_->QueryRow(ctx, "SELECT x.url FROM tag_redirect r JOIN tag x ON x.id = r.tag_id WHERE r.url = $1",
                      {oldURL}),
        scanURL);
  }

  platform::Result<std::vector<models::Tag>> GetOfArticleByName(const platform::ContextPtr& ctx,
                                                                std::int64_t articleID) const override {
    // The id settles the order of tags with equal names. The article's is_active is not looked at,
    // so an unpublished article gets its tags as well.
    return readAll<models::Tag>(
        db_->Query(
            ctx,
            "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND at.article_id "
            "= $1 ORDER BY t.tag, t.id",
            {articleID}),
        scanTag);
  }

  platform::Result<std::vector<models::ArticleTag>> GetLinksOfPublished(
      const platform::ContextPtr& ctx, const std::vector<std::int64_t>& articleIDs) const override {
    // The identifiers go as one array literal, "{1,2,3}".
    std::string ids = "{";
    // The string is longer than one character as soon as the first id is in, so a comma precedes
    // each id but the first. An empty list becomes "{}", which matches no article.
    for (const std::int64_t id : articleIDs) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
    ids += "}";
    // Ids of unpublished or unknown articles just add no rows. Sorting by article first keeps the
    // links of one article together.
    return readAll<models::ArticleTag>(
        db_->Query(
            ctx,
            "SELECT at.article_id, t.id, t.url, t.tag FROM article_tag at, tag t, article a WHERE t.id = "
            "at.tag_id AND a.id = at.article_id AND a.is_active = true AND a.id = ANY($1::bigint[]) ORDER BY "
            "at.article_id, t.tag, t.id",
            {ids}),
        [](auto& row, models::ArticleTag& l) {
          // The order must follow the select list, where the address comes before the name.
          return row.Scan(l.ArticleID, l.Tag.ID, l.Tag.URL, l.Tag.Tag);
        });
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::TagRepository> NewTagRepository(std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<tagRepository>(std::move(db));
}

}  // namespace repositories
