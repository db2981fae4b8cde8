/*
 * Reads and writes articles, their redirects and the search over them as SQL sent through one
 * shared Querier. Values travel as bound parameters, and the rows that come back pass through a
 * scanner that fills one record each, gathered into a vector, a single record or a cursor. Loading
 * the edit form and searching send several statements as one batch, whose results are taken by
 * position, so the order of the statements matters. A search first cuts the query to a bounded
 * number of words, and reports a timeout under the blog's own error code.
 */
#include "internal/repositories/queries.h"
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"
#include "platform/base/utf8.h"

namespace repositories {

namespace {

// Scan fills its arguments by position, so their order has to match the SELECT lists of both
// preview queries: publish_time comes before title here, but after it in the feed queries. Change
// a list and its scanner together.
constexpr auto scanPreview = [](auto& row, models::ArticlePreview& a) {
  return row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.PreviewText, a.Image);
};

constexpr auto scanFeedArticle = [](auto& row, models::FeedArticle& a) {
  return row.Scan(a.ID, a.URL, a.Title, a.PublishTime, a.UpdatedAt, a.Text, a.PreviewText);
};

// Each word of a query is one more lookup in the index and one more term for
// ts_rank and ts_headline on every row: a search uses this many at most.
constexpr std::size_t kSearchWords = 8;

// Runs just before the search in the same batch, whose transaction bounds the
// setting: a search ends well before the pool's statement timeout, on the
// server, which stops its work and keeps the connection.
constexpr std::string_view kSearchTimeout = "SELECT set_config('statement_timeout', '3s', true)";

// Whether `rune` may be part of a word for PostgreSQL's text search parser:
// ASCII letters and digits, Latin and Cyrillic letters. Everything else
// counts as a break between words, so that a query has at least as many
// words here as PostgreSQL finds in it.
bool inWord(const platform::utf8::Rune& rune) {
  const char32_t r = rune.value;
  if (!rune.valid) return false;
  if (r < 0x80) return (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z');
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin letters.
  if (r >= 0xC0 && r <= 0x24F) return r != 0xD7 && r != 0xF7;
  // The gap from 0x482 to 0x489 holds a number sign and combining marks, not letters.
  return (r >= 0x400 && r <= 0x481) || (r >= 0x48A && r <= 0x52F);
}

// `query` up to the end of its kSearchWords-th word; all of it when it has
// no more words.
std::string_view firstWords(std::string_view query) {
  std::size_t words = 0;
  std::size_t end = 0;  // of the last word so far
  bool word = false;
  for (std::size_t at = 0; at < query.size();) {
    const platform::utf8::Rune rune = platform::utf8::Decode(query.substr(at));
    const bool letter = inWord(rune);
    // Only the first letter of a word reaches words++, which compares the count before adding to
    // it. For "a b c d e f g h i" the count is 8 when "i" starts, so the result is the first 15
    // bytes, "a b c d e f g h". The cut may leave a quotation mark unclosed, which
    // websearch_to_tsquery accepts without a syntax error.
    if (letter && !word && words++ == kSearchWords) return query.substr(0, end);
    at += rune.length;
    // Moves only past letters, so the cut drops the separators after the last word kept; being the
    // end of a whole rune, it never splits a multibyte character.
    if (letter) end = at;
    word = letter;
  }
  return query;
}

// The server's and the pool's timeouts as the blog's kTimedOut; any other error unchanged.
platform::Error timedOutForTimeouts(platform::Error error) {
  // Only the code changes: the text of the original error is kept, so the cause can still be read
  // from it.
  if (!error.Is(platform::sql::kQueryCanceled) && !error.Is(platform::sql::kTimeout)) return error;
  return platform::Error(interfaces::kTimedOut, error.Text());
}

}  // namespace

// The snippet comes from the preview and the text without markup, with the
// two marker characters taken out of it first, so that the only markers in
// the snippet are those around matches; its entities are decoded last.
// ts_headline runs on the rows kept alone.
std::string_view SearchStatement() {
  // The inner query ranks and limits, the outer one builds the snippets. The ORDER BY is repeated
  // because SQL does not promise that the order of a subquery survives. translate turns each
  // chr(1) and chr(2) into a space; these are SearchHit's kMatchStart and kMatchEnd, so a change
  // to either has to be made in both places. The outer column order is the one that Search scans.
  return "SELECT id, url, title, publish_time, html_entities_decoded(ts_headline('russian', "
         "translate(coalesce(preview_text, '') || ' ' || article_plain_text(text), chr(1) || chr(2), '  '), "
         "query, 'StartSel=' || chr(1) || ', StopSel=' || chr(2) || ', MaxFragments=1, MaxWords=30, "
         "MinWords=12')) FROM (SELECT id, url, title, publish_time, preview_text, text, query, "
         "ts_rank(search_vector, query) AS rank FROM article, websearch_to_tsquery('russian', $1) AS query "
         "WHERE is_active = true AND search_vector @@ query ORDER BY rank DESC, publish_time DESC, id DESC "
         "LIMIT $2) AS best ORDER BY rank DESC, publish_time DESC, id DESC";
}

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

  // The tag names come from a subquery for each article rather than a join, which would repeat the
  // article once per tag and drop those without tags. ARRAY over no rows is an empty array, so an
  // untagged article gets an empty TagNames.
  platform::Result<interfaces::CursorPtr<models::ArticleSummary>> ListAll(
      const platform::ContextPtr& ctx) const override {
    return cursorOf<models::ArticleSummary>(
        db_->Query(ctx,
                   "SELECT a.id, a.url, a.publish_time, a.title, a.is_active, ARRAY(SELECT t.tag FROM "
                   "article_tag at JOIN tag t ON t.id = at.tag_id WHERE at.article_id = a.id ORDER BY t.tag) "
                   "FROM article a ORDER BY a.publish_time DESC"),
        [](auto& row, models::ArticleSummary& a) {
          return row.Scan(a.ID, a.URL, a.PublishTime, a.Title, a.IsActive, a.TagNames);
        });
  }

  // Finds drafts as well as published articles: a caller that serves readers has to look at
  // IsActive in the result.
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
    // The four results are read below by index, so this order is part of the code: article, linked
    // tags, all tags, Markdown source. A new statement belongs at the end, or the indexes have to
    // move with it.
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
    // The optional inside the Result keeps two cases apart: an error means the read failed,
    // nullopt that the article has no Markdown source.
    auto markdown =
        readOne<std::optional<std::string>>(platform::sql::Row(std::move((*batch)[3])), scanMarkdown);
    if (!markdown) return std::unexpected(markdown.error());
    return models::ArticleWithTags{.Article = std::move(*article),
                                   .Linked = std::move(*linked),
                                   .All = std::move(*all),
                                   .Markdown = std::move(*markdown)};
  }

  platform::Result<std::int64_t> Add(const platform::ContextPtr& ctx,
                                     const models::Article& m) const override {
    std::int64_t id = 0;
    // m.ID is not used: the database assigns the id and RETURNING hands it back. QueryRow gives a
    // row and no error of its own to check, so a failed insert, such as a broken constraint, shows
    // up in Scan.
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
    // An id that matches no row is not an error to PostgreSQL, and the result carries no row
    // count, so a caller that must know whether the article exists has to read it first.
    return db_->Exec(ctx,
                     "UPDATE article SET url = $1, publish_time = $2, title = $3, image = $4, text = $5, "
                     "preview_text = $6, meta_keywords = $7, meta_desc = $8, is_active = $9 WHERE id = $10",
                     {req.URL, req.PublishTime, req.Title, req.Image, req.Text, req.PreviewText,
                      req.MetaKeywords, req.MetaDescription, req.IsActive, req.ID});
  }

  platform::Result<> Delete(const platform::ContextPtr& ctx, std::int64_t id) const override {
    return db_->Exec(ctx, "DELETE FROM article WHERE id = $1", {id});
  }

  platform::Result<> AddRedirect(const platform::ContextPtr& ctx, std::string_view oldURL,
                                 std::int64_t id) const override {
    // An address leads to one article at a time: if "old" led to article 3, adding it for article
    // 5 overwrites that row. ON CONFLICT needs the unique constraint on url to work.
    return db_->Exec(
        ctx,
        "INSERT INTO article_redirect (url, article_id) VALUES ($1, $2) ON CONFLICT (url) DO UPDATE SET "
        "article_id = EXCLUDED.article_id",
        {oldURL, id});
  }

  platform::Result<std::string> GetRedirect(const platform::ContextPtr& ctx,
                                            std::string_view oldURL) const override {
    // The redirect stores the article's id, not its address, so repeated renames need no chain:
    // after "a" became "b" and then "c", with both old addresses kept, either one gives "c" in one
    // step.
    return readOne<std::string>(
        db_->QueryRow(
            ctx,
            "SELECT x.url FROM article_redirect r JOIN article x ON x.id = r.article_id WHERE r.url = $1",
            {oldURL}),
        scanURL);
  }

  platform::Result<std::vector<models::FeedArticle>> GetFeed(const platform::ContextPtr& ctx,
                                                             std::int64_t limit) const override {
    // id DESC settles ties between articles with the same publish_time, so the limit cuts at the
    // same place each time: with ids 7, 8 and 9 on one date and a limit of 2, the feed holds 9 and
    // 8.
    return readAll<models::FeedArticle>(
        db_->Query(ctx,
                   "SELECT id, url, title, publish_time, updated_at, text, preview_text FROM article WHERE "
                   "is_active = true ORDER BY publish_time DESC, id DESC LIMIT $1",
                   {limit}),
        scanFeedArticle);
  }

  platform::Result<std::vector<models::FeedArticle>> GetFeedByTagID(const platform::ContextPtr& ctx,
                                                                    std::int64_t tagID,
                                                                    std::int64_t limit) const override {
    return readAll<models::FeedArticle>(
        db_->Query(
            ctx,
            "SELECT a.id, a.url, a.title, a.publish_time, a.updated_at, a.text, a.preview_text FROM "
            "article a, article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = "
            "$1 ORDER BY a.publish_time DESC, a.id DESC LIMIT $2",
            {tagID, limit}),
        scanFeedArticle);
  }

  platform::Result<std::vector<models::ArticleStamp>> GetStamps(
      const platform::ContextPtr& ctx) const override {
    return readAll<models::ArticleStamp>(
        db_->Query(
            ctx,
            "SELECT url, updated_at FROM article WHERE is_active = true ORDER BY publish_time DESC, id "
            "DESC"),
        [](auto& row, models::ArticleStamp& a) { return row.Scan(a.URL, a.UpdatedAt); });
  }

  platform::Result<std::vector<models::SearchHit>> Search(const platform::ContextPtr& ctx,
                                                          std::string_view query,
                                                          std::int64_t limit) const override {
    // The timeout has to come first, since it governs only what runs after it in the transaction.
    // A query without any words yields an empty tsquery, which matches no article, so the result
    // is an empty list.
    const platform::sql::Statement statements[] = {{kSearchTimeout, {}},
                                                   {SearchStatement(), {firstWords(query), limit}}};
    auto batch = db_->QueryBatch(ctx, statements);
    if (!batch) return platform::Fail(timedOutForTimeouts(std::move(batch.error())));
    // The last result is the search; the first is just the row that set_config returns.
    return readAll<models::SearchHit>(std::move(batch->back()), [](auto& row, models::SearchHit& h) {
      return row.Scan(h.ID, h.URL, h.Title, h.PublishTime, h.Snippet);
    });
  }

 private:
  // The only member, set once in the constructor: the methods keep nothing between calls, so
  // concurrent use rests on the Querier alone.
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::ArticleRepository> NewArticleRepository(
    std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<articleRepository>(std::move(db));
}

}  // namespace repositories
