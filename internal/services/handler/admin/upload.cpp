/*
 * Takes image uploads in the admin area and lists the stored images. A POST goes through
 * storeUpload and is then answered either with JSON, for a client that accepts it, or with pages.
 * For a plain form, a stored file leads to a redirect with a notice, and a refused one falls
 * through to the list with the reason shown.
 */
#include <nlohmann/json.hpp>

#include "internal/services/handler/admin/admin.h"
#include "internal/services/handler/admin/editor.h"
#include "internal/services/handler/admin/notice.h"
#include "internal/services/handler/admin/writing.h"

namespace handler::admin {

namespace {

namespace tmpl = platform::tmpl;

constexpr std::string_view kNoFile = "Выберите файл картинки.";

// Rounds up to whole units, so a small file does not show as 0: 1 byte and 1024 bytes both give 1,
// and 1025 bytes give 2.
std::string sizeText(std::uintmax_t bytes) { return std::to_string((bytes + 1023) / 1024) + " КБ"; }

// The editor's script asks for JSON; a plain form gets pages.
bool wantsJSON(const platform::http::Ctx& c) {
  return c.Get("Accept").find("application/json") != std::string_view::npos;
}

platform::Result<> sendJSON(platform::http::Ctx& c, int status, const nlohmann::json& body) {
  c.Status(status);
  c.Set("Content-Type", "application/json");
  return c.SendString(body.dump());
}

}  // namespace

platform::http::Handler UploadHandler(const interfaces::ServiceProvider& sp) {
  return [&sp](platform::http::Ctx& c) -> platform::Result<> {
    std::string refusal;
    if (c.Method() == "POST") {
      auto upload = storeUpload(sp, c, "image");
      if (!upload) return platform::Fail(std::move(upload.error()));
      // An article's cover is optional, but here a missing file is a refusal. After this line the
      // state is kStored or kRefused, and the text is the address or the reason to match.
      if (upload->state == Upload::State::kMissing) *upload = {Upload::State::kRefused, std::string(kNoFile)};
      const bool stored = upload->state == Upload::State::kStored;
      if (wantsJSON(c)) {
        return sendJSON(
            c, stored ? 200 : 400,
            stored ? nlohmann::json{{"address", upload->text}} : nlohmann::json{{"error", upload->text}});
      }
      if (stored) {
        // Redirecting after the POST means that reloading the page does not send the file again.
        setNotice(c, sp.GetEnvService(), Notice::kImageUploaded);
        return c.Redirect("/admin/upload");
      }
      refusal = std::move(upload->text);
    }
    auto images = sp.GetImageService().List(c.UserContext());
    if (!images) return platform::Fail(std::move(images.error()));
    tmpl::List rows;
    rows.reserve(images->size());
    for (const interfaces::StoredImage& image : *images)
      rows.emplace_back(tmpl::Map{{"address", image.address}, {"size", sizeText(image.size)}});
    return renderPage(
        c, "admin/uploads",
        {{"images", std::move(rows)}, {"error", refusal}, {"section", "upload"}, {"title", "Картинки"}});
  };
}

}  // namespace handler::admin
