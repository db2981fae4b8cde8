/*
 * Serves the admin pages that list, add, edit and delete tags. Adding and editing share submit,
 * which decodes and checks the form, stores the tag and redirects; when it returns false, the
 * handler shows the editor again with the posted values and the errors. Writes go through
 * ChangeContent, and a notice is set only after it succeeds. The handlers keep a reference to the
 * service provider, which has to outlive them.
 */
#include "internal/mapper/tag.h"

#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/editor.h"
#include "internal/services/handler/admin/notice.h"

namespace handler::admin {

namespace {

namespace tmpl = platform::tmpl;

constexpr std::string_view kURLTaken = "Тег с данным URL уже существует";

using Store = platform::Result<> (interfaces::TagRepository::*)(const platform::ContextPtr&,
                                                                const models::Tag&) const;

// Decodes a posted tag form into `form` (keys the body lacks keep their
// values) and checks it: the field rules, then whether another tag than
// `self` has the URL. A form that passes is stored, the cache emptied and the
// list shown; the result says whether that happened. A tag that had another
// address, `before`, keeps it as a redirect.
platform::Result<bool> submit(const interfaces::ServiceProvider& sp, platform::http::Ctx& c, FormCheck& check,
                              models::TagForm& form, std::optional<std::int64_t> self, Store store,
                              std::string_view before = {}) {
  // There are three outcomes: an error when a step itself fails, false when the form has to be
  // shown again, and true when the response is already a redirect.
  if (auto parsed = c.BodyParser(form); !parsed) return platform::Fail(std::move(parsed.error()));
  if (auto valid = check.Validate(form); !valid) return platform::Fail(std::move(valid.error()));
  const interfaces::TagRepository& tags = sp.GetTagRepository();
  // A failed lookup counts as a free URL.
  if (auto taken = tags.GetByURL(c.UserContext(), form.URL); taken && taken->ID != self) {
    // When adding, `self` is empty and differs from any ID, so every tag found is a clash. When
    // editing tag 7, finding tag 7 is fine and finding tag 9 is a clash.
    check.errors["TagForm.URL"] = kURLTaken;
  }
  // Tested after the URL lookup, so that a taken URL also keeps the form from being stored.
  if (!check.errors.empty()) return false;
  const models::Tag tag = mapper::ConvertTagFormToModel(form);
  // Both writes use the repositories handed to this one callback, so a failure of either is
  // returned as the failure of the whole change.
  if (auto stored = sp.ChangeContent(c.UserContext(),
                                     [&](const interfaces::Repositories& tx) -> platform::Result<> {
                                       // `store` is a member pointer, Add or Update, called on the
                                       // callback's repository. The work ends here if it fails, if
                                       // there was no earlier address, or if the address is
                                       // unchanged. Changing "go" to "golang" goes on to record
                                       // "go" as a redirect to this tag's ID.
                                       if (auto done = (tx.GetTagRepository().*store)(c.UserContext(), tag);
                                           !done || before.empty() || before == tag.URL)
                                         return done;
                                       return tx.GetTagRepository().AddRedirect(c.UserContext(), before,
                                                                                tag.ID);
                                     });
      !stored) {
    return platform::Fail(std::move(stored.error()));
  }
  setNotice(c, sp.GetEnvService(), Notice::kTagSaved);
  if (auto redirected = c.Redirect("/admin/tag"); !redirected)
    return platform::Fail(std::move(redirected.error()));
  // The redirect is already in the response, so the caller must not render a page after this.
  return true;
}

// Serves both the first display, when `check` has collected no errors, and a form that was turned
// down.
platform::Result<> renderEditor(platform::http::Ctx& c, models::TagForm form, const FormCheck& check,
                                std::string_view title) {
  return renderPage(c, "admin/tag_edit",
                    {{"form", tmpl::Value::Record(std::move(form))},
                     {"errors", check.Errors()},
                     {"section", "tag"},
                     {"title", title}});
}

}  // namespace

platform::http::Handler TagHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    auto tags = sp.GetTagRepository().GetAll(c.UserContext());
    if (!tags) return platform::Fail(std::move(tags.error()));
    return renderPage(
        c, "admin/tag",
        {{"tags", tmpl::Value::Records(mapper::ConvertTagModelsToDTO(*tags))}, {"section", "tag"}});
  };
}

platform::http::Handler AddTagHandler(const interfaces::ServiceProvider& sp) {
  // The rules are built once, when the handler is made, and shared by its requests; if that
  // failed, each request reports the kept error. FormCheck is made per request because it collects
  // that request's errors.
  return [&sp, rules = FormRules::New()](platform::http::Ctx& c) -> platform::Result<> {
    models::TagForm form;
    if (!rules) return platform::Fail(rules.error());
    FormCheck check(**rules);
    if (c.Method() == "POST") {
      // A new tag has no ID to exempt from the URL check and no earlier address, so no redirect is
      // recorded.
      auto done = submit(sp, c, check, form, std::nullopt, &interfaces::TagRepository::Add);
      if (!done) return platform::Fail(std::move(done.error()));
      if (*done) return {};
    }
    return renderEditor(c, std::move(form), check, "Добавление тега");
  };
}

platform::http::Handler EditTagHandler(const interfaces::ServiceProvider& sp) {
  return [&sp, rules = FormRules::New()](platform::http::Ctx& c) -> platform::Result<> {
    if (!rules) return platform::Fail(rules.error());
    FormCheck check(**rules);
    auto id = routeID(c);
    if (!id) return platform::Fail(std::move(id.error()));
    // Loaded for a POST as well as a GET: it supplies the values for keys the body lacks and the
    // address the tag had before the edit.
    auto tag = sp.GetTagRepository().GetByID(c.UserContext(), *id);
    if (!tag) return platform::Fail(std::move(tag.error()));
    models::TagForm form{.ID = *id, .Tag = tag->Tag, .URL = tag->URL};
    if (c.Method() == "POST") {
      // The ID that may own the URL comes from the route, not from the posted form. `tag->URL` is
      // still the stored address, since decoding changes only `form`.
      auto done = submit(sp, c, check, form, *id, &interfaces::TagRepository::Update, tag->URL);
      if (!done) return platform::Fail(std::move(done.error()));
      if (*done) return {};
    }
    return renderEditor(c, std::move(form), check, "Редактирование тега");
  };
}

platform::http::Handler DeleteTagHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    auto id = routeID(c);
    if (!id) return platform::Fail(std::move(id.error()));
    auto tag = sp.GetTagRepository().GetByID(c.UserContext(), *id);
    if (!tag) {
      // Only a missing tag becomes a 404; other failures are passed on as they are.
      if (tag.error().Is(interfaces::kNotFound)) return platform::Fail(platform::http::NewError(404));
      return platform::Fail(std::move(tag.error()));
    }
    // The answer is shown on the confirmation page and does not decide the deletion, though a
    // failed lookup ends a POST too.
    auto used = sp.GetTagRepository().IsUsed(c.UserContext(), *id);
    if (!used) return platform::Fail(std::move(used.error()));
    // Other methods change nothing and get the confirmation page, whose POST does the deleting.
    if (c.Method() == "POST") {
      if (auto deleted = sp.ChangeContent(c.UserContext(),
                                          [&](const interfaces::Repositories& tx) {
                                            return tx.GetTagRepository().Delete(c.UserContext(), *id);
                                          });
          !deleted) {
        return deleted;
      }
      setNotice(c, sp.GetEnvService(), Notice::kTagDeleted);
      return c.Redirect("/admin/tag");
    }
    return renderPage(c, "admin/tag_delete", {{"tag", tag->Tag}, {"used", *used}, {"section", "tag"}});
  };
}

}  // namespace handler::admin
