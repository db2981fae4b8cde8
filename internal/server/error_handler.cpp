#include "internal/server/settings.h"
#include "internal/services/handler/handler.h"
#include "platform/base/context.h"
#include "platform/base/text.h"
#include "platform/log/log.h"
#include "platform/tmpl/value.h"

namespace server {

namespace {

std::any errorPage(std::string_view title, std::int64_t code, std::string_view text) {
  return platform::tmpl::Value(platform::tmpl::Map{
      {"pageTitle", title},
      {"code", code},
      {"text", text},
      {"headTitle", handler::kHeadTitle},
  });
}

// Whether `path` lies in the admin area as the router matches it: its first
// segment is the area's, in any letter case.
bool inAdminArea(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return platform::EqualFold(path.substr(0, path.find('/')), kAdminArea.substr(1));
}

// The status of the response: the framework's own code, 500 for everything else.
int codeOf(const platform::Error& error) {
  if (!error.Is(platform::http::kError) || error.Code() < 400 || error.Code() > 599) return 500;
  return error.Code();
}

}  // namespace

platform::http::ErrorHandler getErrorHandler(const interfaces::ServiceProvider& provider) {
  const std::string subject = "AUTO - " + std::string(kSiteDomain) + " error";
  const std::any notFound = errorPage("Страница не найдена", 404, "Запрашиваемая вами страница не найдена");
  const std::any internal =
      errorPage("Внутренняя ошибка", 500, "Внутренняя ошибка сервера, идем исправлять...");

  return [&provider, subject, notFound, internal](platform::http::Ctx& c,
                                                  const platform::Error& error) -> platform::Result<> {
    const int code = codeOf(error);
    // A request whose reader went away was abandoned, not broken: nothing to report.
    const bool abandoned = error.Is(platform::kCanceled) && c.UserContext() && c.UserContext()->Done();
    if (code == 500 && !abandoned) {
      platform::log::Print(std::string(c.Method()) + " " + std::string(c.Path()) + ": " + error.Text());
      // Queued: the reader never waits for the mail server.
      if (!error.Text().empty()) provider.GetReporterService().Report(subject, error.Text());
    }
    // Admin answers stay private also where the admin group's middleware did
    // not run or was undone: a busy server's 503, a request the parser
    // refused (its method and path are unknown then).
    if (c.Method().empty() || inAdminArea(c.Path())) noStore(c);
    // The page tells the reader what happened; the status tells browsers,
    // crawlers and monitors.
    c.Status(code);
    return c.Render("error", code == 404 ? notFound : internal, "_layout");
  };
}

}  // namespace server
