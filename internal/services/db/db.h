#pragma once

#include <memory>
#include <string>

#include "internal/interfaces/env.h"
#include "platform/base/error.h"
#include "platform/sql/sql.h"

namespace services::db {

// "user=… password=… dbname=… host=… port=… sslmode=disable". Plain values go
// in as they are; a value that is empty or holds a blank, a quote or a
// backslash is written in libpq's quoted form.
std::string ConnectionString(const interfaces::Env& env);

// Opens the pool, applies the limits that are set (> 0), and pings the
// server once. The statement and wait timeouts are 10 and 5 seconds unless
// set. Errors come back unchanged.
platform::Result<std::shared_ptr<platform::sql::Pool>> Init(const interfaces::Env& env);

// A pool for health probes, apart from the one that serves readers so that
// it answers when that one is busy: one idle connection, and a second for
// a connection attempt and for each statement. Opens nothing yet.
platform::Result<std::shared_ptr<platform::sql::Pool>> InitProbe(const interfaces::Env& env);

}  // namespace services::db
