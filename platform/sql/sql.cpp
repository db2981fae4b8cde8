/*
 * Holds the error kinds and the public entry points of Querier, which reduce their overloads to
 * two virtual calls, query() and batch(). A null context becomes the background one on the way, so
 * implementations can use theirs unchecked.
 */
#include "platform/sql/sql.h"

namespace platform::sql {

const ErrorKind kNoRows{"sql.NoRows"};
const ErrorKind kTimeout{"sql.Timeout"};
const ErrorKind kQueryCanceled{"sql.QueryCanceled"};

Error ErrNoRows() { return Error(kNoRows, "sql: no rows in result set"); }

platform::Result<Rows> Querier::Query(const ContextPtr& ctx, std::string_view sql,
                                      std::initializer_list<Arg> args) {
  // The arguments are viewed, not copied, and the list's array may end with the caller's
  // expression, so query() must not keep the span.
  return query(ctx ? ctx : Context::Background(), sql, std::span(args.begin(), args.size()));
}
platform::Result<Rows> Querier::Query(const ContextPtr& ctx, std::string_view sql,
                                      const std::vector<Arg>& args) {
  return query(ctx ? ctx : Context::Background(), sql, args);
}
Row Querier::QueryRow(const ContextPtr& ctx, std::string_view sql, std::initializer_list<Arg> args) {
  // A failure is not reported here; the Row carries it until Scan returns it.
  return Row(Query(ctx, sql, args));
}
Row Querier::QueryRow(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args) {
  return Row(Query(ctx, sql, args));
}
// The rows go at once, and with them a pooled connection.
platform::Result<> Querier::Exec(const ContextPtr& ctx, std::string_view sql,
                                 std::initializer_list<Arg> args) {
  if (auto rows = Query(ctx, sql, args); !rows) return std::unexpected(rows.error());
  return {};
}
platform::Result<> Querier::Exec(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args) {
  if (auto rows = Query(ctx, sql, args); !rows) return std::unexpected(rows.error());
  return {};
}

platform::Result<std::vector<Rows>> Querier::QueryBatch(const ContextPtr& ctx,
                                                        std::span<const Statement> statements) {
  // An empty batch succeeds without a connection or a look at the context, which keeps batch()'s
  // rule that it gets at least one statement.
  if (statements.empty()) return std::vector<Rows>();
  return batch(ctx ? ctx : Context::Background(), statements);
}

}  // namespace platform::sql
