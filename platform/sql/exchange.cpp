/*
 * Drives one statement or batch over a borrowed libpq connection without blocking inside libpq:
 * work is queued, flushed, and its results awaited under one deadline and one cancel registration.
 * For a single statement, start() prepares, sends and flushes, after which collect() reads the
 * outcome whole or Stream::next() hands out row by row. Failures of the connection or of the
 * protocol go through fail(), which marks the lease broken, while a statement's error result does
 * not. A batch uses the same steps in pipeline mode, where results must be read in exactly the
 * order the statements were sent.
 */
#include "platform/sql/detail/exchange.h"

#include <poll.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::sql {

namespace detail {

// The initialisers depend on member order: the deadline needs the limits, and the registration
// needs the connection and the context. The limits are read once, so a later change in the pool
// does not affect this exchange.
Exchange::Exchange(Lease& lease, ContextPtr ctx, std::string_view what)
    : lease_(lease),
      conn_(*lease.conn),
      ctx_(std::move(ctx)),
      limits_(lease.state->limits()),
      deadline_(limits_.statement, what),
      registration_(conn_.watch(ctx_)) {}

Exchange::~Exchange() {
  // The registration goes before the drain, since a wake arriving after it would stay in the
  // descriptor and cut short the waits of the connection's next borrower.
  registration_ = {};
  if (ctx_->Done()) conn_.drainWake();
}

Error Exchange::fail(Error error) {
  lease_.broken = true;
  if (error.Is(kCanceled)) {
    // PQcancel's outcome is ignored, because the lease is already marked broken whether or not the
    // server got the request.
    if (PGcancel* cancel = PQgetCancel(conn_.pg)) {
      char buffer[256];
      PQcancel(cancel, buffer, sizeof buffer);
      PQfreeCancel(cancel);
    }
  }
  return error;
}

platform::Result<const char*> Exchange::prepared(std::string_view sql, const Params& params) {
  std::string key = preparedKey(sql, params.types);
  if (const auto found = conn_.prepared.find(key); found != conn_.prepared.end()) {
    return found->second.c_str();
  }
  // Checked after the lookup, so statements already prepared keep their names when the limit is
  // reached. With a limit of 64, the 65th distinct key gets null and runs unnamed; with 0, none is
  // prepared.
  if (conn_.prepared.size() >= limits_.prepared) return nullptr;
  // Appended rather than "s" + to_string(...), which GCC 12's overlap check misreads.
  std::string name = "s";
  // Names follow the map's size: s1, s2 and so on. A refused statement adds no entry, so its name
  // is used again for the next attempt.
  name += std::to_string(conn_.prepared.size() + 1);
  const std::string text(sql);
  if (!PQsendPrepare(conn_.pg, name.c_str(), text.c_str(), static_cast<int>(params.types.size()),
                     params.types.data())) {
    return Fail(fail(Error(connError(conn_.pg))));
  }
  if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
  if (auto done = collect(); !done) return std::unexpected(done.error());
  // The pointer stays good while other statements are added, as an unordered_map does not move its
  // elements when it rehashes. A batch relies on this when it gathers its names.
  return conn_.prepared.emplace(std::move(key), std::move(name)).first->second.c_str();
}

platform::Result<> Exchange::send(std::string_view sql, const Params& params, const char* name) {
  const int count = static_cast<int>(params.values.size());
  int sent;
  if (name) {
    // No types are passed, as they were fixed at preparation. The final 0 asks for results in text
    // form, which the Scan conversions parse.
    sent = PQsendQueryPrepared(conn_.pg, name, count, params.values.data(), nullptr, nullptr, 0);
  } else {
    const std::string text(sql);
    sent = PQsendQueryParams(conn_.pg, text.c_str(), count, params.types.data(), params.values.data(),
                             nullptr, nullptr, 0);
  }
  if (!sent) return Fail(fail(Error(connError(conn_.pg))));
  return {};
}

platform::Result<> Exchange::start(std::string_view sql, std::span<const Arg> args, bool rowByRow) {
  const Params params(args);
  auto name = prepared(sql, params);
  if (!name) return std::unexpected(name.error());
  if (auto sent = send(sql, params, *name); !sent) return sent;
  // Should this fail, the rows come in one result, which reads the same.
  if (rowByRow) PQsetSingleRowMode(conn_.pg);
  return flush();
}

platform::Result<> Exchange::flush() {
  // PQflush returns 1 while data is left to send, 0 when all is out and -1 on failure.
  for (int flushed; (flushed = PQflush(conn_.pg)) != 0;) {
    if (flushed < 0) return Fail(fail(Error(connError(conn_.pg))));
    if (auto stop = conn_.wait(POLLIN | POLLOUT, deadline_)) return Fail(fail(std::move(*stop)));
    if (!PQconsumeInput(conn_.pg)) return Fail(fail(Error(connError(conn_.pg))));
  }
  return {};
}

platform::Result<Result> Exchange::next() {
  while (PQisBusy(conn_.pg)) {
    if (auto stop = conn_.wait(POLLIN, deadline_)) return Fail(fail(std::move(*stop)));
    if (!PQconsumeInput(conn_.pg)) return Fail(fail(Error(connError(conn_.pg))));
  }
  Result result(PQgetResult(conn_.pg));
  // A null result is no error: it marks the end of one statement's results, in pipeline mode too.
  if (!result.res) return result;
  if (const auto status = PQresultStatus(result.res);
      status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
    // A copy would keep answering forever; the connection goes.
    return Fail(fail(Error("sql: COPY is not supported")));
  }
  return result;
}

platform::Result<Result> Exchange::collect(Result first) {
  for (;;) {
    // Reads up to the null result even when the outcome is known, since libpq takes no new command
    // before that outside pipeline mode.
    auto result = next();
    if (!result) return result;
    if (!result->res) break;
    if (!first.res) first = std::move(*result);
  }
  if (!first.res) return Fail(fail(Error(connError(conn_.pg))));
  switch (PQresultStatus(first.res)) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
      return first;
    case PGRES_FATAL_ERROR:
    case PGRES_NONFATAL_ERROR:
      // Returned without fail(), so the lease is not marked broken; runBatch uses that flag to
      // decide whether it can go on reading.
      return Fail(resultError(first.res));
    case PGRES_PIPELINE_ABORTED:
      return Fail("sql: not run, as a statement before it in its batch failed");
    default:
      return Fail(
          fail(Error(std::string("sql: unsupported result ") + PQresStatus(PQresultStatus(first.res)))));
  }
}

platform::Result<Result> Stream::next() {
  auto result = exchange.next();
  // In single-row mode three rows come as three PGRES_SINGLE_TUPLE results, then a PGRES_TUPLES_OK
  // without rows. Without that mode the first result is already the last and carries every row.
  if (result && result->res && PQresultStatus(result->res) == PGRES_SINGLE_TUPLE) return result;
  // Set on failure as well, so that a caller looping until `done` comes to an end.
  done = true;
  if (!result) return result;
  return exchange.collect(std::move(*result));
}

platform::Result<Result> run(Lease& lease, const ContextPtr& ctx, std::string_view sql,
                             std::span<const Arg> args) {
  Exchange exchange(lease, ctx, "statement");
  if (auto started = exchange.start(sql, args, false); !started) return std::unexpected(started.error());
  return exchange.collect();
}

}  // namespace detail

// Pipeline mode: every statement goes out together between two sync points,
// and the results come back in order.
platform::Result<std::vector<Rows>> Querier::runBatch(detail::Lease& lease, const ContextPtr& ctx,
                                                      std::span<const Statement> statements) {
  detail::Exchange exchange(lease, ctx, "batch");
  PGconn* pg = exchange.pg();
  const auto syncPoint = [&]() -> platform::Result<> {
    // A sync result has no null result after it, so next() is used here; collect() would read on
    // into the following statement.
    auto sync = exchange.next();
    if (!sync) return std::unexpected(sync.error());
    if (!sync->res || PQresultStatus(sync->res) != PGRES_PIPELINE_SYNC) {
      return Fail(exchange.fail(Error("sql: a batch's results are out of step")));
    }
    return {};
  };
  std::vector<detail::Params> params;
  std::vector<const char*> names;
  params.reserve(statements.size());
  names.reserve(statements.size());
  for (const Statement& statement : statements) {
    // Preparing happens before pipeline mode is entered, as prepared() waits for its own result.
    // Equal statements with equal types share one name.
    auto name = exchange.prepared(statement.SQL, params.emplace_back(statement.Args));
    if (!name) return std::unexpected(name.error());
    names.push_back(*name);
  }
  // The first sync point ends the single-row mode of the connection's last
  // query, which libpq would otherwise apply to the first statement.
  if (!PQenterPipelineMode(pg) || !PQpipelineSync(pg))
    return Fail(exchange.fail(Error(detail::connError(pg))));
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (auto sent = exchange.send(statements[i].SQL, params[i], names[i]); !sent) {
      return std::unexpected(sent.error());
    }
  }
  if (!PQpipelineSync(pg)) return Fail(exchange.fail(Error(detail::connError(pg))));
  if (auto flushed = exchange.flush(); !flushed) return std::unexpected(flushed.error());
  if (auto synced = syncPoint(); !synced) return std::unexpected(synced.error());

  std::vector<Rows> rows;
  rows.reserve(statements.size());
  std::optional<Error> failed;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    // Reading goes on after a failure, or the closing sync point would not be reached. If the
    // second of three statements fails, its error is kept, the third reports that it was not run,
    // and that later error is dropped.
    auto result = exchange.collect();
    if (!result && lease.broken) return std::unexpected(result.error());
    if (!result) {
      if (!failed) failed = std::move(result.error());
    } else {
      rows.push_back(Rows(std::make_unique<detail::Result>(std::move(*result))));
    }
  }
  if (auto synced = syncPoint(); !synced) return std::unexpected(synced.error());
  // Leaving pipeline mode works only once all results are read, hence after the sync point; it
  // comes before the batch's error is returned, so the connection goes back in normal mode.
  if (!PQexitPipelineMode(pg)) return Fail(exchange.fail(Error(detail::connError(pg))));
  if (failed) return Fail(std::move(*failed));
  return rows;
}

}  // namespace platform::sql
