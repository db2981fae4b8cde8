/*
 * Runs the later handlers inside a try block: errors they return pass unchanged, and exceptions
 * become returned errors.
 */
#include "platform/http/middleware/recover.h"

#include <exception>

namespace platform::http::recover {

Handler New() {
  return [](Ctx& c) -> Result<> {
    try {
      return c.Next();
    } catch (const std::exception& e) {
      return Fail(e.what());
    } catch (...) {
      return Fail(std::string(kUnknownText));
    }
  };
}

}  // namespace platform::http::recover
