#include "internal/services/handler/page.h"

#include "platform/sql/sql.h"

namespace handler {

platform::Error notFoundOr(const platform::Error& error) {
  return error.Is(platform::sql::kNoRows) ? platform::http::NewError(404) : error;
}

}  // namespace handler
