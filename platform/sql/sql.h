#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/base/time.h"

// A PostgreSQL connection pool over libpq, in the manner of a database/sql
// handle: statements take a context, positional $n parameters and return
// rows, errors travel as values, connections are borrowed per statement.
namespace platform::sql {

// A one-row read that matched nothing. Recognise it with Is(kNoRows).
extern const ErrorKind kNoRows;
Error ErrNoRows();  // "sql: no rows in result set"

// A statement abandoned because its context was cancelled is platform::kCanceled.

// A wait that reached the pool's limit: a statement or a connection attempt
// past the statement timeout, or a borrower past the wait timeout.
extern const ErrorKind kTimeout;

// A statement the server cancelled (SQLSTATE 57014): past the server's own
// statement_timeout, such as one set for a batch with set_config, or at a
// cancel request from another session. Its connection stays usable.
extern const ErrorKind kQueryCanceled;

// A text that may be SQL NULL: invalid means NULL, and its String is empty.
struct NullString {
  std::string String;
  bool Valid = false;

  friend bool operator==(const NullString&, const NullString&) = default;
};

// One statement parameter: NULL, a boolean, an integer, a text, a time point
// (sent as timestamptz in UTC) or a nullable text (NullString, or an optional
// text whose nullopt is NULL).
class Arg {
 public:
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::string, Time, NullString>;

  Arg(std::nullptr_t) : value_(nullptr) {}
  Arg(bool value) : value_(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Arg(I value)
      : value_(static_cast<std::int64_t>(value)) {}
  Arg(std::string value) : value_(std::move(value)) {}
  Arg(std::string_view value) : value_(std::string(value)) {}
  Arg(const char* value) : value_(std::string(value)) {}
  Arg(Time value) : value_(value) {}
  Arg(NullString value) : value_(std::move(value)) {}
  Arg(std::optional<std::string> value) : value_(value ? Value(std::move(*value)) : Value(nullptr)) {}

  const Value& Get() const { return value_; }
  friend bool operator==(const Arg&, const Arg&) = default;

 private:
  Value value_;
};

// One statement of a batch: its text and its arguments.
struct Statement {
  std::string_view SQL;
  std::vector<Arg> Args;
};

// A Scan target that drops its column, NULL or not, without copying it.
struct Skip {};

class Querier;
class Pool;
class Tx;
namespace detail {
struct Lease;
struct Result;
struct Stream;
}  // namespace detail

// The rows of one query. The pool's rows arrive while they are read, and hold
// their connection until closed: by Close, by Next returning false, or on
// destruction, whichever comes first. Closing before the last row reads and
// drops the rest. Rows of a transaction or a batch are read whole at once.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Moves to the next row; false after the last one (and then closes).
  bool Next();
  // Reads the current row's columns, in order, into std::int64_t,
  // std::string, bool, Time, std::vector<std::string> (a one-dimensional
  // text array without NULL elements), NullString, std::optional<std::string>
  // or Skip targets. NULL into a target other than the last three is an
  // error; it leaves an optional empty.
  template <class... T>
  Result<> Scan(T&... targets) const {
    if (auto ready = scanStart(sizeof...(T)); !ready) return ready;
    int column = 0;
    Result<> result;
    ((result = result ? scanColumn(column++, targets) : result), ...);
    return result;
  }
  // An error that ended the iteration early, such as the statement failing
  // after some rows; none once all rows were read.
  Result<> Err() const;
  void Close();

 private:
  friend class Querier;
  friend class Pool;
  friend class Tx;
  // Every row, already read.
  explicit Rows(std::unique_ptr<detail::Result> result);
  // Rows still arriving on the stream's connection, `first` the first of them.
  Rows(std::unique_ptr<detail::Stream> stream, std::unique_ptr<detail::Result> first);

  Result<> scanStart(std::size_t count) const;
  Result<> scanColumn(int column, std::int64_t& target) const;
  Result<> scanColumn(int column, std::string& target) const;
  Result<> scanColumn(int column, bool& target) const;
  Result<> scanColumn(int column, Time& target) const;
  Result<> scanColumn(int column, std::vector<std::string>& target) const;
  Result<> scanColumn(int column, NullString& target) const;
  Result<> scanColumn(int /*column*/, Skip& /*target*/) const { return {}; }
  Result<> scanColumn(int column, std::optional<std::string>& target) const {
    NullString text;
    if (auto scanned = scanColumn(column, text); !scanned) return scanned;
    target = text.Valid ? std::optional(std::move(text.String)) : std::nullopt;
    return {};
  }

  std::unique_ptr<detail::Stream> stream_;  // while rows arrive
  std::unique_ptr<detail::Result> result_;  // every row, or the current one of a stream
  int row_ = -1;                            // in result_
  bool closed_ = false;
  std::optional<Error> err_;
};

// The first row of a query, or why there is none. Scan yields the query's
// error, ErrNoRows() when it returned nothing, or the first row's values;
// an error that ends the rows after the first one fails it too.
class Row {
 public:
  explicit Row(Result<Rows> rows) : rows_(std::move(rows)) {}

  template <class... T>
  Result<> Scan(T&... targets) {
    if (!rows_) return std::unexpected(rows_.error());
    Rows rows = std::move(*rows_);
    if (!rows.Next()) {
      if (auto err = rows.Err(); !err) return err;
      return Fail(ErrNoRows());
    }
    auto scanned = rows.Scan(targets...);
    rows.Close();
    if (!scanned) return scanned;
    return rows.Err();
  }

 private:
  Result<Rows> rows_;
};

// Counters of the pool, for tests and metrics.
struct Stats {
  std::int64_t MaxOpenConnections = 0;  // 0: no limit
  std::int64_t MaxIdleConnections = 0;
  std::chrono::nanoseconds MaxLifetime{0};       // 0: none
  std::chrono::nanoseconds MaxIdleTime{0};       // 0: none
  std::chrono::nanoseconds StatementTimeout{0};  // 0: none
  std::chrono::nanoseconds WaitTimeout{0};       // 0: none
  std::int64_t MaxPreparedStatements = 0;        // per connection
  std::int64_t OpenConnections = 0;              // in use plus idle
  std::int64_t InUse = 0;
  std::int64_t Idle = 0;
  std::int64_t WaitCount = 0;  // borrowers that had to wait, in all
};

// What runs statements: the pool, each statement on whichever connection is
// free, or a transaction, every statement on its own connection.
class Querier {
 public:
  virtual ~Querier() = default;

  platform::Result<Rows> Query(const ContextPtr& ctx, std::string_view sql,
                               std::initializer_list<Arg> args = {});
  platform::Result<Rows> Query(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args);
  Row QueryRow(const ContextPtr& ctx, std::string_view sql, std::initializer_list<Arg> args = {});
  Row QueryRow(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args);
  platform::Result<> Exec(const ContextPtr& ctx, std::string_view sql, std::initializer_list<Arg> args = {});
  platform::Result<> Exec(const ContextPtr& ctx, std::string_view sql, const std::vector<Arg>& args);
  // Sends the statements together, in one round trip once they are prepared,
  // and reads each one's whole result, in order. The first statement that
  // fails fails the batch with its error. Outside a transaction they run as
  // one, so that a failure undoes what the others wrote. The statement
  // timeout and the context bound the whole batch.
  platform::Result<std::vector<Rows>> QueryBatch(const ContextPtr& ctx,
                                                 std::span<const Statement> statements);

 protected:
  // A batch on the lease's connection, the pool's or a transaction's.
  static platform::Result<std::vector<Rows>> runBatch(detail::Lease& lease, const ContextPtr& ctx,
                                                      std::span<const Statement> statements);

 private:
  // Runs one statement; `ctx` is never null.
  virtual platform::Result<Rows> query(const ContextPtr& ctx, std::string_view sql,
                                       std::span<const Arg> args) = 0;
  // Runs a non-empty batch; `ctx` is never null.
  virtual platform::Result<std::vector<Rows>> batch(const ContextPtr& ctx,
                                                    std::span<const Statement> statements) = 0;
};

// Statements on one borrowed connection between BEGIN and COMMIT. Commit or
// Rollback ends it and hands the connection back; a transaction destroyed
// before either rolls back. A statement that fails leaves the transaction
// able only to roll back, as PostgreSQL does. Used by one thread at a time.
class Tx final : public Querier {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) = delete;
  ~Tx();

  platform::Result<> Commit(const ContextPtr& ctx);
  // Runs without a context, so that a cancelled request still rolls back;
  // the statement timeout bounds it.
  platform::Result<> Rollback();

 private:
  friend class Pool;
  explicit Tx(std::unique_ptr<detail::Lease> lease);

  platform::Result<> finish(const ContextPtr& ctx, std::string_view sql);
  // Why the transaction cannot run a statement now, if it cannot.
  platform::Result<> usable(const ContextPtr& ctx) const;
  platform::Result<Rows> query(const ContextPtr& ctx, std::string_view sql,
                               std::span<const Arg> args) override;
  platform::Result<std::vector<Rows>> batch(const ContextPtr& ctx,
                                            std::span<const Statement> statements) override;

  std::unique_ptr<detail::Lease> lease_;  // null once finished
};

// Safe for many threads. Open makes no connection; connections are opened on
// demand, checked before reuse (the server may have dropped an idle one) and
// retired by the limits below. Each connection runs with the session time
// zone UTC, so time points read back in UTC, and prepares each statement text
// (with its parameters' types) the first time it runs there, so that later
// runs skip parsing and planning it.
//
// The time limits are the client's own deadlines, so they hold when the
// server says nothing at all. A statement or connection attempt past its
// limit drops its connection, whose state is then unknown.
class Pool final : public Querier, public std::enable_shared_from_this<Pool> {
 public:
  using Duration = std::chrono::nanoseconds;

  // `connString` in libpq's keyword/value or URI form, used as given.
  static platform::Result<std::shared_ptr<Pool>> Open(std::string connString);

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Most connections open at once; n <= 0: no limit (the default). The idle
  // limit is lowered to n when it is above it.
  void SetMaxOpenConns(std::int64_t n);
  // Most idle connections kept; default 2, n <= 0: none. Never above the
  // open limit when one is set.
  void SetMaxIdleConns(std::int64_t n);
  // Longest use of a connection after it was opened; <= 0: no limit.
  void SetConnMaxLifetime(Duration d);
  // Longest idle time of a connection; <= 0: no limit.
  void SetConnMaxIdleTime(Duration d);
  // Longest wait for one statement's results, and for a connection attempt;
  // <= 0: no limit (the default). Fails with kTimeout.
  void SetStatementTimeout(Duration d);
  // Longest wait for a free connection at the open limit; <= 0: no limit
  // (the default). Fails with kTimeout.
  void SetWaitTimeout(Duration d);
  // Most statements prepared on one connection; default 64, n <= 0: none.
  // Statements beyond them run unprepared, so that texts made with a varying
  // number of parameters cannot fill the server's memory.
  void SetMaxPreparedStatements(std::int64_t n);

  // Proves the server reachable, opening a connection if none is idle; the
  // connection stays in the pool. The error is libpq's own text.
  platform::Result<> Ping(const ContextPtr& ctx);

  // Borrows a connection and sends BEGIN on it.
  platform::Result<Tx> Begin(const ContextPtr& ctx);

  Stats GetStats() const;

  struct State;

 private:
  explicit Pool(std::string connString);

  platform::Result<std::unique_ptr<detail::Lease>> borrow(const ContextPtr& ctx);
  platform::Result<Rows> query(const ContextPtr& ctx, std::string_view sql,
                               std::span<const Arg> args) override;
  platform::Result<std::vector<Rows>> batch(const ContextPtr& ctx,
                                            std::span<const Statement> statements) override;

  std::unique_ptr<State> state_;
};

}  // namespace platform::sql
