// Creates an admin account, or with -reset sets a new password for one and
// ends all its sessions:
//   adduser -config PATH [-reset] NAME
// The password comes from standard input: asked twice without echo on a
// terminal, else the whole input without one final line feed.
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "internal/repositories/repositories.h"
#include "internal/services/auth/auth.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "platform/base/utf8.h"
#include "platform/flag/flag.h"

namespace {

// Returns the exit status 1, so main can report and stop in one statement; wrong usage exits with
// 2 instead.
int fail(const std::string& message) {
  std::cerr << "adduser: " << message << '\n';
  return 1;
}

// One line typed on the terminal without echo.
std::optional<std::string> askHidden(const char* prompt) {
  std::cerr << prompt << std::flush;
  termios saved{};
  // False when the terminal's settings cannot be read. Echo is then left alone, and the zeroed
  // struct is never written back as if it were the saved state.
  const bool hidden = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (hidden) {
    termios quiet = saved;
    // Only echo is cleared: input still arrives by lines, so backspace works while typing.
    // TCSAFLUSH drops whatever was typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // Restored before the result is looked at, so echo comes back after end of input as well as
  // after a line.
  if (hidden) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The Enter that ended the line was not echoed, so the cursor is still beside the prompt.
  std::cerr << '\n';
  if (!read) return std::nullopt;
  return line;
}

platform::Result<std::string> readPassword() {
  if (::isatty(STDIN_FILENO)) {
    const auto first = askHidden("Password: ");
    // The second prompt is skipped when the first got no line, so the one check of second covers
    // both.
    const auto second = first ? askHidden("Password again: ") : std::nullopt;
    if (!second) return platform::Fail("no password was typed");
    if (*first != *second) return platform::Fail("the two passwords differ");
    return *first;
  }
  std::string password((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Only one line feed goes: "secret\n\n" keeps its first, and a carriage return stays part of the
  // password.
  if (password.ends_with('\n')) password.pop_back();
  return password;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  platform::flag::FlagSet flags("adduser");
  // Both references are bound before parsing and must be read only after ParseOrExit has filled in
  // the values.
  const std::string& config = flags.String("config", "", "Path to .env config `file`");
  const bool& reset = flags.Bool("reset", false, "Set a new password for an existing account");
  flags.ParseOrExit(std::span(args).subspan(1));
  if (flags.Args().size() != 1) {
    std::cerr << "usage: adduser -config PATH [-reset] NAME\n" << flags.Usage();
    return 2;
  }
  const std::string& name = flags.Args().front();
  if (name.empty() || !platform::utf8::ValidText(name))
    return fail("the name must be UTF-8 text without NUL");

  const std::vector<std::string> envArgs = {"adduser", "-config", config};
  // Without -config only the program name is passed on, so Init sees no flag at all, not one with
  // an empty path.
  auto env = services::env::Init(config.empty() ? std::span(envArgs).first(1) : std::span(envArgs));
  if (!env) return fail(env.error().Text());
  auto pool = services::db::Init(**env);
  if (!pool) return fail("cannot reach the database: " + pool.error().Text());
  const auto users = repositories::NewUserRepository(*pool);
  const platform::ContextPtr ctx = platform::Context::Background();

  auto existing = users->Get(ctx, name);
  // Past this line a missing result can only mean that no such account was found.
  if (!existing && !existing.error().Is(interfaces::kNotFound)) return fail(existing.error().Text());
  if (existing && !reset)
    return fail("an account named \"" + name + "\" exists; give -reset to set its password");
  if (!existing && reset) return fail("no account is named \"" + name + "\"; leave out -reset to create it");

  // Asked for only once the name and -reset are known to fit, so nobody types a password for a run
  // that must be refused.
  auto password = readPassword();
  if (!password) return fail(password.error().Text());
  if (password->empty()) return fail("the password is empty");
  auto auth = services::auth::Init(**env);
  if (!auth) return fail(auth.error().Text());
  auto hash = (*auth)->GeneratePasswordHash(*password);
  if (!hash) return fail(hash.error().Text());

  if (reset) {
    // Stored before the sessions end: in the other order the old password could still open a new
    // session in between.
    if (auto stored = users->SetPassword(ctx, name, *hash); !stored) return fail(stored.error().Text());
    // A new password is most often set because the old one leaked: whoever
    // signed in with it is signed out on every instance.
    if (auto ended = repositories::NewSessionRepository(*pool)->EndAll(ctx, name); !ended) {
      // Exits with 1 although the password has changed; running -reset again repeats both steps.
      return fail("the new password is set, but its sessions are not ended: " + ended.error().Text());
    }
    std::cout << "New password set for \"" << name << "\".\n";
  } else {
    if (auto stored = users->Add(ctx, name, *hash); !stored) return fail(stored.error().Text());
    std::cout << "Account \"" << name << "\" created.\n";
  }
  return 0;
}
