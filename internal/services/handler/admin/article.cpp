/*
 * Serves the admin pages that list, add, edit and delete articles. A posted form passes through
 * readForm, which gathers messages per field; if there are none, the form becomes an article
 * model, its text is typeset, and the rows are written inside one ChangeContent callback. With
 * messages, nothing is written to the repositories and the editor is shown again with what was
 * submitted. The handlers hold the service provider by reference, so it must outlive them. Refused
 * input becomes a message on the page, while a failed step is returned as an error.
 */
#include "internal/mapper/article.h"

#include <optional>
#include <set>
#include <vector>

#include "internal/mapper/tag.h"
#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/editor.h"
#include "internal/services/handler/admin/notice.h"
#include "internal/services/handler/admin/writing.h"
#include "platform/base/strconv.h"
#include "platform/http/form.h"

namespace handler::admin {

namespace {

namespace tmpl = platform::tmpl;

// In English: an article with this URL already exists.
constexpr std::string_view kURLTaken = "Статья с данным URL уже существует";

// The submitted tags as identifiers, in their order, each marked in ActiveTags.
platform::Result<std::vector<std::int64_t>> markTags(models::ArticleForm& form) {
  std::vector<std::int64_t> ids;
  ids.reserve(form.Tags.size());
  for (const std::string& value : form.Tags) {
    // A value that is no integer ends the request with an error, not with a message beside the
    // field.
    const auto id = platform::http::form::ParseInt(value);
    if (!id) return platform::Fail("tag " + platform::strconv::Quote(value) + " is not an integer");
    ids.push_back(*id);
    // Serves two readers: the editor when the form is shown again, and updateLinks when it decides
    // which links to drop.
    form.ActiveTags[*id] = true;
  }
  return ids;
}

// Decodes and checks a posted article form: the field rules (after an
// uploaded cover has filled the image field), then whether another article
// than `self` has the URL, then the tag values.
platform::Result<std::vector<std::int64_t>> readForm(const interfaces::ServiceProvider& sp,
                                                     platform::http::Ctx& c, FormCheck& check,
                                                     models::ArticleForm& form,
                                                     std::optional<std::int64_t> self) {
  if (auto parsed = c.BodyParser(form); !parsed) return platform::Fail(std::move(parsed.error()));
  // Two outcomes are kept apart: an error here ends the request, while a value inside the result
  // is a refusal to show beside the image field.
  auto refusedCover = takeCover(sp, c, form);
  if (!refusedCover) return platform::Fail(std::move(refusedCover.error()));
  // Has to run before messages are added by hand, because Validate replaces the whole map when it
  // finds failing fields. The cover's refusal is therefore held back and stored after it.
  if (auto valid = check.Validate(form); !valid) return platform::Fail(std::move(valid.error()));
  if (*refusedCover) check.errors["ArticleForm.Image"] = std::move(**refusedCover);
  // A failed lookup counts as a free URL.
  if (auto taken = sp.GetArticleRepository().GetByURL(c.UserContext(), form.URL);
      taken && taken->ID != self) {
    // For a new article `self` is empty, and an ID never equals an empty optional, so whatever
    // article was found is a conflict. When article 7 is edited and the lookup finds ID 7, the URL
    // is its own and passes.
    check.errors["ArticleForm.URL"] = kURLTaken;
  }
  // Done even when there are messages, so that the form shown again keeps its tags marked.
  return markTags(form);
}

// Takes the form as a template value, so that a caller can pass an empty one. `showApply` is true
// for an existing article, where a post may save and stay on the page.
tmpl::Map editorValues(tmpl::Value form, const FormCheck& check, std::vector<models::Tag> tags,
                       std::string_view title, bool showApply) {
  return tmpl::Map{
      {"form", std::move(form)},
      {"errors", check.Errors()},
      {"tags", tmpl::Value::Records(mapper::ConvertTagModelsToDTO(std::move(tags)))},
      {"section", "article"},
      {"title", title},
      {"show_apply", showApply},
  };
}

// What was read of an article; a missing one is the not-found page.
template <class T>
platform::Result<T> found(platform::Result<T> read) {
  // Other errors pass through unchanged, so a failing database is not reported as a missing page.
  if (!read && read.error().Is(interfaces::kNotFound)) return platform::Fail(platform::http::NewError(404));
  return read;
}

// Links the article to the submitted tags it lacks, then unlinks those no
// longer marked; links kept on both sides are not touched.
platform::Result<> updateLinks(const interfaces::Repositories& tx, const platform::http::Ctx& c,
                               std::int64_t id, const std::vector<models::Tag>& current,
                               const std::vector<std::int64_t>& tagIDs,
                               const std::map<std::int64_t, bool>& active) {
  // With current tags 1, 2, 3 and submitted tags 2, 3, 4, `old` becomes {1, 2, 3}, `toDelete` {1}
  // and `toAdd` {4}; 2 and 3 cause no write.
  std::set<std::int64_t> old;
  std::vector<std::int64_t> toDelete;
  for (const models::Tag& tag : current) {
    old.insert(tag.ID);
    // A tag that is absent from the map and one stored as false both count as unmarked.
    const auto marked = active.find(tag.ID);
    if (marked == active.end() || !marked->second) toDelete.push_back(tag.ID);
  }
  std::vector<std::int64_t> toAdd;
  for (const std::int64_t tagID : tagIDs) {
    if (!old.contains(tagID)) toAdd.push_back(tagID);
  }
  const interfaces::ArticleTagRepository& links = tx.GetArticleTagRepository();
  // The repository is called only when there is something to write, so saving with unchanged tags
  // makes no call at all.
  if (!toAdd.empty()) {
    if (auto added = links.Add(c.UserContext(), id, toAdd); !added) return added;
  }
  if (!toDelete.empty()) return links.Delete(c.UserContext(), id, toDelete);
  return {};
}

}  // namespace

platform::http::Handler ArticleHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    auto list = sp.GetArticleRepository().ListAll(c.UserContext());
    if (!list) return platform::Fail(std::move(list.error()));
    // Each row is rendered as it arrives: however many articles there are,
    // the list is never held whole.
    std::shared_ptr<interfaces::Cursor<models::ArticleSummary>> rows = std::move(*list);
    // The closure shares ownership of the cursor, which keeps it alive for as long as rows are
    // drawn. `now` is taken once, so every row is converted against the same moment.
    tmpl::Value articles =
        tmpl::Value::Stream([rows, now = sp.Now()]() -> platform::Result<std::optional<tmpl::Value>> {
          auto next = rows->Next();
          if (!next) return platform::Fail(std::move(next.error()));
          // An empty optional ends the stream; a read error in the middle is handed on through the
          // stream as a failure.
          if (!*next) return std::nullopt;
          return tmpl::Value::Record(mapper::ConvertArticleSummaryToListItem(std::move(**next), now));
        });
    return renderPage(c, "admin/article", {{"articles", std::move(articles)}, {"section", "article"}});
  };
}

platform::http::Handler AddArticleHandler(const interfaces::ServiceProvider& sp) {
  // The rules are built once, when the handler is made. If that failed, the error is kept and
  // returned by each request.
  return [&sp, rules = FormRules::New()](platform::http::Ctx& c) -> platform::Result<> {
    if (!rules) return platform::Fail(rules.error());
    FormCheck check(**rules);
    models::ArticleForm form;
    // New articles are written in Markdown unless the author picks HTML.
    if (c.Method() != "POST") form.Format = kMarkdown;
    // Loaded for a post as well, since a refused form is shown again with the full choice of tags.
    auto tags = sp.GetTagRepository().GetAll(c.UserContext());
    if (!tags) return platform::Fail(std::move(tags.error()));

    if (c.Method() == "POST") {
      auto tagIDs = readForm(sp, c, check, form, std::nullopt);
      if (!tagIDs) return platform::Fail(std::move(tagIDs.error()));
      if (check.errors.empty()) {
        auto article = mapper::ConvertArticleFormToModel(form);
        if (!article) return platform::Fail(std::move(article.error()));
        // Typesetting comes before ChangeContent, so its failure leaves no article behind.
        auto reached = typesetInto(sp, c.UserContext(), form, *article);
        if (!reached) return platform::Fail(std::move(reached.error()));
        auto stored =
            sp.ChangeContent(c.UserContext(), [&](const interfaces::Repositories& tx) -> platform::Result<> {
              // The new row's id is needed by the two writes that follow, so the article has to be
              // added first.
              auto id = tx.GetArticleRepository().Add(c.UserContext(), *article);
              if (!id) return platform::Fail(std::move(id.error()));
              if (auto linked = tx.GetArticleTagRepository().Add(c.UserContext(), *id, *tagIDs); !linked)
                return linked;
              // A new article has no earlier Markdown source to clear, so HTML needs no write
              // here, unlike in EditArticleHandler.
              if (formatOf(form) == interfaces::TextFormat::kHTML) return {};
              return tx.GetEditorRepository().SetMarkdown(c.UserContext(), *id, markdownOf(form));
            });
        if (!stored) return stored;
        setNotice(c, sp.GetEnvService(), Notice::kArticleAdded, *reached);
        // Redirecting after the post keeps a page reload from adding the article twice.
        return c.Redirect("/admin");
      }
    }
    return renderPage(c, "admin/article_edit",
                      editorValues(tmpl::Value::Record(std::move(form)), check, std::move(*tags),
                                   "Добавление статьи", false));
  };
}

platform::http::Handler EditArticleHandler(const interfaces::ServiceProvider& sp) {
  return [&sp, rules = FormRules::New()](platform::http::Ctx& c) -> platform::Result<> {
    if (!rules) return platform::Fail(rules.error());
    FormCheck check(**rules);
    auto id = routeID(c);
    if (!id) return platform::Fail(std::move(id.error()));
    auto stored = found(sp.GetArticleRepository().GetWithTags(c.UserContext(), *id));
    if (!stored) return platform::Fail(std::move(stored.error()));

    tmpl::Value shown;                                      // no form for methods other than GET and POST
    std::optional<std::vector<interfaces::Bound>> applied;  // what typesetting the saved text reached
    if (c.Method() == "GET") {
      // Moving the article out is fine in this branch only: the POST branch still needs the stored
      // URL for comparison.
      auto form = mapper::ConvertArticleModelToForm(std::move(stored->Article), stored->Linked);
      showSource(std::move(stored->Markdown), form);
      shown = tmpl::Value::Record(std::move(form));
    } else if (c.Method() == "POST") {
      models::ArticleForm form{.ID = *id};
      auto tagIDs = readForm(sp, c, check, form, *id);
      if (!tagIDs) return platform::Fail(std::move(tagIDs.error()));
      if (check.errors.empty()) {
        auto changed = mapper::ConvertArticleFormToModel(form);
        if (!changed) return platform::Fail(std::move(changed.error()));
        auto reached = typesetInto(sp, c.UserContext(), form, *changed);
        if (!reached) return platform::Fail(std::move(reached.error()));
        auto saved = sp.ChangeContent(c.UserContext(), [&](const interfaces::Repositories& tx) {
          if (auto updated = tx.GetArticleRepository().Update(c.UserContext(), *changed); !updated)
            return updated;
          // `stored` was read before the update and still has the old URL. Changing "a" to "b"
          // records a redirect from "a" to this article's id.
          if (stored->Article.URL != changed->URL) {
            if (auto kept = tx.GetArticleRepository().AddRedirect(c.UserContext(), stored->Article.URL, *id);
                !kept)
              return kept;
          }
          if (auto linked = updateLinks(tx, c, *id, stored->Linked, *tagIDs, form.ActiveTags); !linked)
            return linked;
          // Also when HTML: an article that was Markdown must lose its source.
          return tx.GetEditorRepository().SetMarkdown(c.UserContext(), *id, markdownOf(form));
        });
        if (!saved) return saved;
        // A missing action counts as "save" and goes back to the list. Another value keeps the
        // author in the editor, with the notice shown on this very response.
        const std::string action = c.FormValue("action");
        if (action.empty() || action == "save") {
          setNotice(c, sp.GetEnvService(), Notice::kArticleSaved, *reached);
          return c.Redirect("/admin");
        }
        applied = std::move(*reached);
      }
      // Moved only now, because the callback above still reads the form's tags and Markdown.
      shown = tmpl::Value::Record(std::move(form));
    }
    tmpl::Map values =
        editorValues(std::move(shown), check, std::move(stored->All), "Редактирование статьи", true);
    // Set only after a save that stays on the page; a refused form leaves `applied` empty and gets
    // no success notice.
    if (applied) values.emplace("notice", withBounds("Изменения сохранены", *applied));
    return renderPage(c, "admin/article_edit", std::move(values));
  };
}

platform::http::Handler DeleteArticleHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    auto id = routeID(c);
    if (!id) return platform::Fail(std::move(id.error()));
    // Read for both methods: a missing article is a 404 even when posted, and the confirmation
    // page needs the title.
    auto article = found(sp.GetArticleRepository().GetByID(c.UserContext(), *id));
    if (!article) return platform::Fail(std::move(article.error()));
    if (c.Method() == "POST") {
      auto deleted = sp.ChangeContent(c.UserContext(), [&](const interfaces::Repositories& tx) {
        // The links go first, so that none is left pointing at a deleted article.
        if (auto unlinked = tx.GetArticleTagRepository().DeleteByArticleID(c.UserContext(), *id); !unlinked)
          return unlinked;
        return tx.GetArticleRepository().Delete(c.UserContext(), *id);
      });
      if (!deleted) return deleted;
      setNotice(c, sp.GetEnvService(), Notice::kArticleDeleted);
      return c.Redirect("/admin");
    }
    return renderPage(c, "admin/article_delete", {{"article", article->Title}, {"section", "article"}});
  };
}

}  // namespace handler::admin
