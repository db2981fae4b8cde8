/*
 * Holds the steps between an article form and what is stored: typesetting, choosing the source to
 * keep, and taking an uploaded file. typesetInto and markdownOf both ask formatOf, so the HTML and
 * the kept source agree on the format. showSource goes the other way, from stored source to form,
 * and takeCover wraps storeUpload for an optional file.
 */
#include "internal/services/handler/admin/writing.h"

namespace handler::admin {

interfaces::TextFormat formatOf(const models::ArticleForm& form) {
  return form.Format == kMarkdown ? interfaces::TextFormat::kMarkdown : interfaces::TextFormat::kHTML;
}

platform::Result<std::vector<interfaces::Bound>> typesetInto(const interfaces::ServiceProvider& sp,
                                                             const platform::ContextPtr& ctx,
                                                             const models::ArticleForm& form,
                                                             models::Article& article) {
  auto html = sp.GetTypesetterService().Typeset(ctx, form.Text, formatOf(form));
  if (!html) return platform::Fail(std::move(html.error()));
  // Assigned only after typesetting has succeeded, so on failure the article keeps the text it
  // had.
  article.Text = std::move(html->HTML);
  return std::move(html->Reached);
}

std::optional<std::string> markdownOf(const models::ArticleForm& form) {
  if (formatOf(form) == interfaces::TextFormat::kHTML) return std::nullopt;
  return form.Text;
}

void showSource(std::optional<std::string> markdown, models::ArticleForm& form) {
  // Presence decides the format, not content: an empty Markdown string still counts as Markdown.
  // Without a source, `form.Text` stays as the caller filled it.
  form.Format = markdown ? kMarkdown : "html";
  if (markdown) form.Text = std::move(*markdown);
}

platform::Result<std::optional<std::string>> takeCover(const interfaces::ServiceProvider& sp,
                                                       const platform::http::Ctx& c,
                                                       models::ArticleForm& form) {
  auto upload = storeUpload(sp, c, "image_file");
  if (!upload) return platform::Fail(std::move(upload.error()));
  // The returned string is a refusal only, so a missing file and a stored one both give nothing.
  // Only a stored file replaces `form.Image`; otherwise the form's own value stays.
  switch (upload->state) {
    case Upload::State::kMissing:
      return std::nullopt;
    case Upload::State::kStored:
      form.Image = std::move(upload->text);
      return std::nullopt;
    case Upload::State::kRefused:
      return std::move(upload->text);
  }
  return std::nullopt;
}

platform::Result<Upload> storeUpload(const interfaces::ServiceProvider& sp, const platform::http::Ctx& c,
                                     std::string_view field) {
  auto file = c.FormFile(field);
  if (!file) return platform::Fail(std::move(file.error()));
  // An empty file input still sends a part, without a name or bytes.
  if (*file == nullptr || ((*file)->filename.empty() && (*file)->bytes.empty())) return Upload{};
  // A part with a name but no bytes is a file the author did choose, so it is refused with a
  // reason instead of being taken for no upload.
  if ((*file)->bytes.empty()) return Upload{Upload::State::kRefused, "Файл пустой: выберите картинку."};
  auto address = sp.GetImageService().Store(c.UserContext(), (*file)->bytes);
  if (!address) {
    // A refusal concerns the file and becomes an ordinary result whose text the author can read;
    // any other failure stays an error.
    if (!address.error().Is(interfaces::kImageRefused)) return platform::Fail(std::move(address.error()));
    return Upload{Upload::State::kRefused, address.error().Text()};
  }
  return Upload{Upload::State::kStored, std::move(*address)};
}

}  // namespace handler::admin
