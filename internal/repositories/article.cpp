#include "internal/repositories/queries.h"
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"

namespace repositories {

namespace {

constexpr auto scanPreview = [](auto& row, models::ArticlePreview& a) {
  return row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.PreviewText, a.Image);
};

}  // namespace

class articleRepository final : public interfaces::ArticleRepository {
 public:
  explicit articleRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const platform::ContextPtr& ctx) const override {
    return readAll<models::ArticlePreview>(
        db_->Query(
            ctx,
            "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 "
            "ORDER BY publish_time DESC",
            {true}),
        scanPreview);
  }

  platform::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(const platform::ContextPtr& ctx,
                                                                          std::int64_t tagID) const override {
    return readAll<models::ArticlePreview>(
        db_->Query(
            ctx,
            "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
            "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 ORDER BY "
            "a.publish_time DESC",
            {tagID}),
        scanPreview);
  }

  platform::Result<std::vector<models::Article>> GetAll(const platform::ContextPtr& ctx) const override {
    return readAll<models::Article>(
        db_->Query(
            ctx,
            "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
            "is_active FROM article ORDER BY publish_time DESC"),
        scanArticle);
  }

  platform::Result<models::Article> GetByURL(const platform::ContextPtr& ctx,
                                             std::string_view url) const override {
    return readOne<models::Article>(
        db_->QueryRow(
            ctx,
            "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
            "is_active FROM article WHERE url = $1 LIMIT 1",
            {url}),
        scanArticle);
  }

  platform::Result<models::Article> GetByID(const platform::ContextPtr& ctx, std::int64_t id) const override {
    return readOne<models::Article>(db_->QueryRow(ctx, kArticleByID, {id}), scanArticle);
  }

  platform::Result<models::ArticleWithTags> GetWithTags(const platform::ContextPtr& ctx,
                                                        std::int64_t id) const override {
    const platform::sql::Statement statements[] = {
        {kArticleByID, {id}}, {kTagsByArticleID, {id}}, {kAllTags, {}}, {kMarkdownByID, {id}}};
    auto batch = db_->QueryBatch(ctx, statements);
    if (!batch) return std::unexpected(batch.error());
    auto article = readOne<models::Article>(platform::sql::Row(std::move((*batch)[0])), scanArticle);
    if (!article) return std::unexpected(article.error());
    auto linked = readAll<models::Tag>(std::move((*batch)[1]), scanTag);
    if (!linked) return std::unexpected(linked.error());
    auto all = readAll<models::Tag>(std::move((*batch)[2]), scanTag);
    if (!all) return std::unexpected(all.error());
    models::NullString markdown;
    if (auto scanned = platform::sql::Row(std::move((*batch)[3])).Scan(markdown); !scanned) {
      return std::unexpected(scanned.error());
    }
    return models::ArticleWithTags{.Article = std::move(*article),
                                   .Linked = std::move(*linked),
                                   .All = std::move(*all),
                                   .Markdown = std::move(markdown)};
  }

  platform::Result<std::int64_t> Add(const platform::ContextPtr& ctx,
                                     const models::Article& m) const override {
    std::int64_t id = 0;
    auto row =
        db_->QueryRow(ctx,
                      "INSERT INTO article (url,publish_time,title,image,text,preview_text,meta_keywords,"
                      "meta_desc,is_active) VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9) RETURNING id",
                      {m.URL, m.PublishTime, m.Title, m.Image, m.Text, m.PreviewText, m.MetaKeywords,
                       m.MetaDescription, m.IsActive});
    if (auto scanned = row.Scan(id); !scanned) return std::unexpected(scanned.error());
    return id;
  }

  platform::Result<> Update(const platform::ContextPtr& ctx, const models::Article& req) const override {
    return db_->Exec(ctx,
                     "UPDATE article SET url = $1, publish_time = $2, title = $3, image = $4, text = $5, "
                     "preview_text = $6, meta_keywords = $7, meta_desc = $8, is_active = $9 WHERE id = $10",
                     {req.URL, req.PublishTime, req.Title, req.Image, req.Text, req.PreviewText,
                      req.MetaKeywords, req.MetaDescription, req.IsActive, req.ID});
  }

  platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t id) const override {
    return db_->Exec(ctx, "DELETE FROM article WHERE id = $1", {id});
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::ArticleRepository> NewArticleRepository(
    std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<articleRepository>(std::move(db));
}

}  // namespace repositories
