#pragma once

#include <libpq-fe.h>

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "platform/base/context.h"
#include "platform/sql/detail/conn.h"
#include "platform/sql/detail/params.h"
#include "platform/sql/detail/pool.h"

namespace platform::sql::detail {

// One result of libpq, or none.
struct Result {
  PGresult* res = nullptr;

  Result() = default;
  explicit Result(PGresult* r) : res(r) {}
  Result(Result&& other) noexcept : res(std::exchange(other.res, nullptr)) {}
  Result& operator=(Result&& other) noexcept {
    std::swap(res, other.res);
    return *this;
  }
  ~Result() { PQclear(res); }
};

// The traffic of one statement or batch on a borrowed connection: its
// deadline, and a registration that wakes its waits when the context is
// cancelled. A wait that fails drops the connection; a cancel also abandons
// the statement on the server. A timeout does not, as PQcancel would wait on
// a server that may not answer.
class Exchange {
 public:
  Exchange(Lease& lease, ContextPtr ctx, std::string_view what);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange();

  PGconn* pg() const { return conn_.pg; }

  // Marks the connection as lost and hands the error back.
  Error fail(Error error);
  // The name under which `sql` with these parameters is prepared here,
  // preparing it first when it is new and there is room; null when there is
  // none. A statement the server refuses is not kept.
  platform::Result<const char*> prepared(std::string_view sql, const Params& params);
  // Queues the statement under its prepared `name`, or unnamed when null.
  platform::Result<> send(std::string_view sql, const Params& params, const char* name);
  // Prepares and sends one statement; `rowByRow` has its rows come one
  // result each.
  platform::Result<> start(std::string_view sql, std::span<const Arg> args, bool rowByRow);
  // Sends what is queued, reading meanwhile so that the server is never
  // stuck writing to us.
  platform::Result<> flush();
  // The next result, once it has arrived; none at the end of a statement's
  // results.
  platform::Result<Result> next();
  // Reads the rest of a statement's results and yields its outcome: `first`,
  // or when that is none the first result read, unless it holds an error.
  platform::Result<Result> collect(Result first = Result());

 private:
  Lease& lease_;
  Conn& conn_;
  ContextPtr ctx_;
  Pool::State::Limits limits_;
  Deadline deadline_;
  Context::Registration registration_;
};

// A query of the pool whose rows are still arriving, one result each.
struct Stream {
  std::unique_ptr<Lease> lease;
  Exchange exchange;
  bool done = false;  // every result was read, or the connection is lost

  Stream(std::unique_ptr<Lease> l, const ContextPtr& ctx)
      : lease(std::move(l)), exchange(*lease, ctx, "statement") {}

  // The next row, or the statement's last result once every row came (the
  // connection is then free), or why it failed.
  platform::Result<Result> next();
};

// Runs one statement on the lease's connection and reads its whole result.
platform::Result<Result> run(Lease& lease, const ContextPtr& ctx, std::string_view sql,
                             std::span<const Arg> args);

}  // namespace platform::sql::detail
