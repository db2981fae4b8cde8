/*
 * Stores accounts and reads them by their exact name. The table name is quoted in the SQL because
 * user is a reserved word in PostgreSQL. Passwords are written and returned as given, so any
 * hashing is up to the caller.
 */
#include "internal/repositories/read.h"
#include "internal/repositories/repositories.h"

namespace repositories {

class userRepository final : public interfaces::UserRepository {
 public:
  explicit userRepository(std::shared_ptr<platform::sql::Querier> db) : db_(std::move(db)) {}

  platform::Result<models::User> Get(const platform::ContextPtr& ctx,
                                     std::string_view username) const override {
    return readOne<models::User>(
        db_->QueryRow(
            ctx, "SELECT id, username, password, created_at, updated_at FROM \"user\" WHERE username = $1",
            {username}),
        [](auto& row, models::User& u) {
          // Follows the order of the select list above.
          return row.Scan(u.ID, u.Username, u.Password, u.CreatedAt, u.UpdatedAt);
        });
  }

  platform::Result<std::int64_t> Add(const platform::ContextPtr& ctx, std::string_view username,
                                     std::string_view password) const override {
    std::int64_t id = 0;
    // RETURNING turns the insert into a query with one row, the new id. A duplicate name shows up
    // as the error of the Scan below.
    auto row = db_->QueryRow(ctx, "INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id",
                             {username, password});
    if (auto scanned = row.Scan(id); !scanned) return std::unexpected(scanned.error());
    return id;
  }

  platform::Result<> SetPassword(const platform::ContextPtr& ctx, std::string_view username,
                                 std::string_view password) const override {
    std::int64_t id = 0;
    // RETURNING id makes an unknown name visible: no row comes back, Scan fails, and that error is
    // turned into not found. A plain Exec would report success. The password is $1 and the name
    // $2, the reverse of the arguments; both are text, so a swap would compile.
    auto updated =
        db_->QueryRow(
               ctx, "UPDATE \"user\" SET password = $1, updated_at = now() WHERE username = $2 RETURNING id",
               {password, username})
            .Scan(id);
    if (!updated) return platform::Fail(notFoundForNoRows(std::move(updated.error())));
    return {};
  }

 private:
  std::shared_ptr<platform::sql::Querier> db_;
};

std::unique_ptr<interfaces::UserRepository> NewUserRepository(std::shared_ptr<platform::sql::Querier> db) {
  return std::make_unique<userRepository>(std::move(db));
}

}  // namespace repositories
