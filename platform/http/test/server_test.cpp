/*
 * Runs the HTTP server on real sockets and checks what a client sees of routing, headers, errors,
 * timeouts, overload and shutdown. A test registers its handlers before it starts the app, then
 * sends requests to the port it was given. Handlers run on the server's threads, so what they
 * change and the test reads is atomic or guarded by a mutex. Handlers that wait long call
 * AboutToBlock first and return ErrBusy when it says no. Where a test needs a certain moment, such
 * as all handlers being busy, it waits for a signal with a time bound or sleeps.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/base/blocking.h"
#include "platform/base/testing/temp_dir.h"
#include "platform/http/http.h"
#include "platform/http/middleware/recover.h"
#include "platform/http/test/app.h"
#include "platform/http/test/client.h"

namespace platform::http {
namespace {

namespace client = platform::http::testing;
using Headers = std::vector<std::pair<std::string, std::string>>;

using client::QuietConfig;
using client::Start;
using client::Text;

TEST(HttpServer, RoutesByCaseInsensitivePathWithRawParameters) {
  App app(QuietConfig());
  // Runs for paths at or below "/admin" even if no route fits in the end:
  // "/admin/article/edit/abc" fails the int constraint and gets a 404 that still carries X-Admin.
  // "/administrator" is not below it and gets none.
  app.Use("/admin", [](Ctx& c) {
    c.Set("X-Admin", "seen");
    return c.Next();
  });
  app.Get("/", Text("home"));
  app.Get("/tag/:tag", [](Ctx& c) { return c.SendString("tag " + std::string(c.Param("tag"))); });
  app.Get("/admin/article/edit/:id<int>",
          [](Ctx& c) { return c.SendString("edit " + std::string(c.Param("id"))); });
  app.Post("/form", Text("posted"));
  // The group's handler likewise runs ahead of its routes and of a 404 under "/panel". Routes
  // added to the group are relative to it, so its "/" answers "/panel/".
  Router admin = app.Group("/panel", [](Ctx& c) {
    c.Set("X-Panel", "seen");
    return c.Next();
  });
  admin.Get("/", Text("panel"));
  // All takes the known methods, TRACE included, and the body echoes which one the handler saw.
  admin.All("/login", [](Ctx& c) { return c.SendString("login " + std::string(c.Method())); });
  const std::uint16_t port = Start(app);

  struct Row {
    std::string method, target;
    int status;
    std::string body, admin, panel;
  };
  // A path that fits only routes of other methods gives 405, and one that fits no route gives 404.
  // An unknown method is refused before the group's handler runs, so BREW on "/panel/login" has no
  // X-Panel. Methods are case-sensitive although paths are not: "get" is unknown. Parameters keep
  // the case and the escapes of the request, and the query is not part of them.
  const Row rows[] = {
      {"GET", "/", 200, "home", "", ""},
      {"GET", "/Tag/Go/", 200, "tag Go", "", ""},
      {"GET", "/tag/c%2B%2B", 200, "tag c%2B%2B", "", ""},
      {"GET", "/tag/go?x=1", 200, "tag go", "", ""},
      {"GET", "/tag", 404, "Not Found", "", ""},
      {"GET", "/tag/a/b", 404, "Not Found", "", ""},
      {"GET", "/admin/article/edit/abc", 404, "Not Found", "seen", ""},
      {"GET", "/admin/article/edit/-12", 200, "edit -12", "seen", ""},
      {"GET", "/ADMIN/Article/EDIT/+7/", 200, "edit +7", "seen", ""},
      {"GET", "/administrator", 404, "Not Found", "", ""},
      {"POST", "/tag/go", 405, "Method Not Allowed", "", ""},
      {"GET", "/form", 405, "Method Not Allowed", "", ""},
      {"POST", "/form", 200, "posted", "", ""},
      {"GET", "/panel/", 200, "panel", "", "seen"},
      {"PATCH", "/panel/login", 200, "login PATCH", "", "seen"},
      {"TRACE", "/panel/login/", 200, "login TRACE", "", "seen"},
      {"GET", "/panel/other", 404, "Not Found", "", "seen"},
      {"BREW", "/panel/login", 400, "Invalid http method", "", ""},
      {"get", "/", 400, "Invalid http method", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target);
    Result<client::Response> response = client::Fetch(port, row.method, row.target);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->body, row.body);
    EXPECT_EQ(response->Header("X-Admin"), row.admin);
    EXPECT_EQ(response->Header("X-Panel"), row.panel);
    // Holds for the error answers as well as for the handlers' own, since the loop checks it on
    // every row.
    EXPECT_EQ(response->Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(response->Header("Date").empty());
    EXPECT_FALSE(response->Has("Server"));
  }
}

TEST(HttpServer, HeadGetsTheHeadersOfGet) {
  App app(QuietConfig());
  app.Get("/page", [](Ctx& c) {
    c.Set("Content-Type", "text/html; charset=utf-8");
    return c.Send("<p>twelve</p>");
  });
  const std::uint16_t port = Start(app);
  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  // Twice on one connection: a HEAD answer must not leave a body behind.
  for (int i = 0; i < 2; ++i) {
    Result<client::Response> head = connection->Roundtrip(client::Request("HEAD", "/page"), true);
    ASSERT_TRUE(head) << head.error().Text();
    EXPECT_EQ(head->status, 200);
    // The length is that of the body a GET would get: 3 + 6 + 4 = 13 bytes for "<p>twelve</p>".
    EXPECT_EQ(head->Header("Content-Length"), "13");
    EXPECT_EQ(head->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(head->body, "");
  }
  // A GET on the same connection shows that it is still in step. Stray body bytes after a HEAD
  // answer would be read as the start of this one.
  Result<client::Response> get = connection->Roundtrip(client::Request("GET", "/page"));
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "<p>twelve</p>");
}

TEST(HttpServer, AddsTheDefaultHeadersUnlessTheResponseSetsThem) {
  Config config = QuietConfig();
  config.defaultHeaders = {{"X-Policy", "strict"}, {"X-Options", "none"}};
  App app(std::move(config));
  app.Get("/plain", Text("plain"));
  app.Get("/own", [](Ctx& c) {
    // The name differs in case from the default "X-Options" on purpose: header names compare
    // without case, so this value replaces the default and is not sent beside it.
    c.Set("x-options", "own");
    return c.SendString("own");
  });
  app.Get("/empty", [](Ctx& c) { return c.SendStatus(204); });
  const std::uint16_t port = Start(app);

  struct Row {
    std::string name, method, target;
    Headers headers;
    int status;
    std::string options;
  };
  // The defaults must also reach answers that no handler wrote: the 404, the unknown method and
  // the request refused while parsing.
  const Row rows[] = {
      {"a handler's answer", "GET", "/plain", {}, 200, "none"},
      {"a header the handler set", "GET", "/own", {}, 200, "own"},
      {"no content", "GET", "/empty", {}, 204, "none"},
      {"no route", "GET", "/missing", {}, 404, "none"},
      {"an unknown method", "BREW", "/plain", {}, 400, "none"},
      {"a request the parser refused", "GET", "/plain", {{"Transfer-Encoding", "gzip"}}, 400, "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<client::Response> response = client::Fetch(port, row.method, row.target, row.headers);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status, row.status);
    // Comparing the full list of values also catches a header that is sent twice, which looking up
    // a single value could miss.
    EXPECT_EQ(response->Headers("X-Policy"), std::vector<std::string>{"strict"});
    EXPECT_EQ(response->Headers("X-Options"), std::vector<std::string>{row.options});
  }
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
  App app(QuietConfig());
  // The return type is spelled out because the lambda has two return statements whose types need
  // not be the same.
  app.Get("/slow", [](Ctx& c) -> Result<> {
    // Announced, so the answer comes from a handed-on chain.
    if (!AboutToBlock()) return Fail(ErrBusy());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return c.SendString("slow");
  });
  app.Get("/fast", Text("fast"));
  const std::uint16_t port = Start(app);

  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  // Three requests go out in one write. "/fast" needs no wait and could be ready 50 ms ahead of
  // the first "/slow", so the expected order holds only if answers follow the order of the
  // requests.
  ASSERT_TRUE(connection->Send(client::Request("GET", "/slow") + client::Request("GET", "/fast") +
                               client::Request("GET", "/slow")));
  for (const char* expected : {"slow", "fast", "slow"}) {
    Result<client::Response> response = connection->Read();
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->body, expected);
    // HTTP/1.1 keeps connections open by default, so an answer on a kept connection needs no
    // Connection header.
    EXPECT_FALSE(response->Has("Connection"));
  }

  Result<client::Client> old = client::Client::Connect(port);
  ASSERT_TRUE(old);
  // HTTP/1.0 closes by default and needs no Host header, so this bare request is valid, and the
  // answer announces the close that follows.
  Result<client::Response> response = old->Roundtrip("GET /fast HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "fast");
  EXPECT_EQ(response->Header("Connection"), "close");
  EXPECT_TRUE(old->Closed());
}

// A handler that outlasts a sweep tick leaves a read pending on the
// connection's buffer while it runs; the next request arrives through it.
TEST(HttpServer, KeepsServingAConnectionAfterAHandlerThatOutlastsASweep) {
  App app(QuietConfig());
  app.Get("/slow", [](Ctx& c) -> Result<> {
    if (!AboutToBlock()) return Fail(ErrBusy());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return c.SendString("slow");
  });
  app.Get("/fast", Text("fast"));
  const std::uint16_t port = Start(app);

  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  // Each "/fast" directly follows a "/slow" and so has to arrive through the read left pending.
  // The second pair shows that the connection can go through this more than once.
  for (const char* path : {"/slow", "/fast", "/slow", "/fast"}) {
    Result<client::Response> response = connection->Roundtrip(client::Request("GET", path));
    ASSERT_TRUE(response) << path << ": " << response.error().Text();
    // The body expected is the path without its slash, "slow" for "/slow".
    EXPECT_EQ(response->body, std::string_view(path).substr(1));
  }
}

// A connection quiet for a sweep tick gives its read buffer back; its next
// requests, whole or in pieces, arrive as before.
TEST(HttpServer, KeepsServingAConnectionThatWasQuietForSweepTicks) {
  App app(QuietConfig());
  app.Get("/fast", Text("fast"));
  const std::uint16_t port = Start(app);

  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  // The second round repeats the quiet time on the same connection, so a buffer given back, taken
  // again and given back once more is covered too.
  for (int round = 0; round < 2; ++round) {
    Result<client::Response> first = connection->Roundtrip(client::Request("GET", "/fast"));
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->body, "fast");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const std::string request = client::Request("GET", "/fast");
    // The first 7 bytes are "GET /fa", a cut inside the request line. The pause that follows makes
    // it likely that the server reads them on their own.
    ASSERT_TRUE(connection->Send(request.substr(0, 7)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The rest of the split request comes together with another whole one, so two answers are due,
    // the second from bytes that arrived with the first request's end.
    ASSERT_TRUE(connection->Send(request.substr(7) + request));
    for (int answer = 0; answer < 2; ++answer) {
      Result<client::Response> response = connection->Read();
      ASSERT_TRUE(response) << "round " << round << ", answer " << answer << ": " << response.error().Text();
      EXPECT_EQ(response->body, "fast");
    }
  }
}

// A shared body of a memory file goes out whole, also to a client that
// lets the socket fill up before it reads, and the connection stays usable.
TEST(HttpServer, SendsABodyOfAMemoryFileWholeToASlowReader) {
  std::string bytes(16 * 1024 * 1024, '\0');
  // Each byte is bits 13 to 20 of the product, so positions 0 and 1 hold 0 and 187. The pattern
  // repeats only after 2 MiB, and bytes 4096 apart differ, so a page that is skipped, doubled or
  // moved by one shows in the comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  Result<BodyPtr> body = Body::Make(bytes, "application/octet-stream");
  ASSERT_TRUE(body) << body.error().Text();
  // Makes sure that the body really has a file behind it. Without one the test could pass and say
  // nothing about sending from a file.
  ASSERT_GE((*body)->File(), 0);
  App app(QuietConfig());
  // The handler refers to `body`, which is declared before the app and therefore destroyed after
  // it.
  app.Get("/big", [&](Ctx& c) { return c.Send(*body); });
  app.Get("/fast", Text("fast"));
  const std::uint16_t port = Start(app);

  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->Send(client::Request("GET", "/big")));
  // Nothing is read during this pause, so the server's writes can fill the socket buffers and must
  // go on later from where they stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Result<client::Response> big = connection->Read();
  ASSERT_TRUE(big) << big.error().Text();
  EXPECT_EQ(big->Header("Content-Length"), std::to_string(bytes.size()));
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 16 MiB strings on a mismatch.
  EXPECT_TRUE(big->body == bytes) << big->body.size() << " bytes";

  // Now the same shared body answers a HEAD: its full length is announced, and no byte of the file
  // may follow, or the "/fast" answer below would be misread.
  Result<client::Response> head = connection->Roundtrip(client::Request("HEAD", "/big"), true);
  ASSERT_TRUE(head) << head.error().Text();
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(head->body, "");
  Result<client::Response> fast = connection->Roundtrip(client::Request("GET", "/fast"));
  ASSERT_TRUE(fast) << fast.error().Text();
  EXPECT_EQ(fast->body, "fast");
}

// Clients that go away in the middle of a file's pages leave the server
// serving: a broken pipe ends their connection, not the process.
TEST(HttpServer, ClientsLeavingDuringAFileKeepTheServerServing) {
  struct sigaction initial {};
  // Passing no new action only reads the current one, kept here so that the end of the test can
  // put it back.
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &initial), 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // Signal actions belong to the whole process, and an earlier app may have changed this one. The
  // default is set again so that the check below shows what this start does.
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, nullptr), 0);

  Result<BodyPtr> body = Body::Make(std::string(8 * 1024 * 1024, 'x'), "application/octet-stream");
  ASSERT_TRUE(body) << body.error().Text();
  App app(QuietConfig());
  app.Get("/big", [&](Ctx& c) { return c.Send(*body); });
  app.Get("/fast", Text("fast"));
  const std::uint16_t port = Start(app);
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  // Starting the app has replaced the default action, under which a write to a closed connection
  // would end the process.
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  // `leaving` goes out of scope at the end of each pass, 20 ms after its request and with nothing
  // read, while much of the 8 MiB body may still be unsent.
  for (int i = 0; i < 5; ++i) {
    Result<client::Client> leaving = client::Client::Connect(port);
    ASSERT_TRUE(leaving);
    ASSERT_TRUE(leaving->Send(client::Request("GET", "/big")));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A new client, served after five broken transfers, shows that both the process and the server
  // survived them.
  Result<client::Client> staying = client::Client::Connect(port);
  ASSERT_TRUE(staying);
  Result<client::Response> fast = staying->Roundtrip(client::Request("GET", "/fast"));
  ASSERT_TRUE(fast) << fast.error().Text();
  EXPECT_EQ(fast->body, "fast");

  // A program's own handler stays its own.
  struct sigaction own {};
  // A lambda without captures converts to a plain function pointer, so it can be installed here
  // and compared by address after the second app has started.
  own.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGPIPE, &own, nullptr), 0);
  App other(QuietConfig());
  other.Get("/fast", Text("fast"));
  Start(other);
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, own.sa_handler);
  ::sigaction(SIGPIPE, &initial, nullptr);
}

// Errors reach the error handler as values, thrown ones through recover; a
// failing error handler leaves a 500.
TEST(HttpServer, HandsErrorsToTheErrorHandler) {
  Config config = QuietConfig();
  config.errorHandler = [](Ctx& c, const Error& error) -> Result<> {
    if (error.Text() == "fail the handler") return Fail("handler failed");
    // Only errors of the HTTP kind carry a status code; a plain one, such as "database is down",
    // counts as 500.
    const int code = error.Is(kError) ? error.Code() : 500;
    // Sets no status, so the answer goes out as 200 and the error's own code appears in the body.
    // A 500 in the table therefore comes from the server's fallback and not from this handler.
    return c.SendString("handled " + std::to_string(code) + ": " + error.Text());
  };
  App app(std::move(config));
  app.Get("/plain", [](Ctx&) -> Result<> { return Fail("database is down"); });
  app.Get("/gone", [](Ctx&) -> Result<> { return Fail(NewError(410)); });
  app.Get("/custom", [](Ctx&) -> Result<> { return Fail(NewError(418, "short and stout")); });
  app.Get("/failing", [](Ctx&) -> Result<> { return Fail("fail the handler"); });
  // The fallback for a failing error handler changes the status but keeps a body and a type
  // already set: the client gets 500 with "partial" as text/html.
  app.Get("/failing-after-body", [](Ctx& c) -> Result<> {
    c.Set("Content-Type", "text/html");
    (void)c.SendString("partial");
    return Fail("fail the handler");
  });
  // Outside the group with recover an exception does not reach the error handler; the client gets
  // the bare 500.
  app.Get("/throws", [](Ctx&) -> Result<> { throw std::runtime_error("no recover installed"); });
  Router safe = app.Group("/safe", recover::New());
  safe.Get("/throw", [](Ctx&) -> Result<> { throw std::runtime_error("boom"); });
  // An int is no std::exception and has no message to pass on, so recover supplies its fixed text.
  safe.Get("/throw-int", [](Ctx&) -> Result<> { throw 42; });
  const std::uint16_t port = Start(app);

  struct Row {
    std::string target;
    int status;
    std::string body, type;
  };
  // The repeated "/plain" row at the end checks that the app still serves normally after the
  // handlers that threw.
  const Row rows[] = {
      {"/plain", 200, "handled 500: database is down", "text/plain; charset=utf-8"},
      {"/gone", 200, "handled 410: Gone", "text/plain; charset=utf-8"},
      {"/custom", 200, "handled 418: short and stout", "text/plain; charset=utf-8"},
      {"/missing", 200, "handled 404: Not Found", "text/plain; charset=utf-8"},
      {"/failing", 500, "Internal Server Error", "text/plain; charset=utf-8"},
      {"/failing-after-body", 500, "partial", "text/html"},
      {"/throws", 500, "Internal Server Error", "text/plain; charset=utf-8"},
      {"/safe/throw", 200, "handled 500: boom", "text/plain; charset=utf-8"},
      {"/safe/throw-int", 200, "handled 500: " + std::string(recover::kUnknownText),
       "text/plain; charset=utf-8"},
      {"/plain", 200, "handled 500: database is down", "text/plain; charset=utf-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    Result<client::Response> response = client::Fetch(port, "GET", row.target);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->body, row.body);
    EXPECT_EQ(response->Header("Content-Type"), row.type);
  }
}

// Requests the parser refuses: the error handler answers on a fresh context
// and the connection closes.
// The framing rules are tested without sockets (request_reader_test.cpp);
// here each kind of outcome, through a connection: the answer comes at once,
// and the connection closes after a refusal.
TEST(HttpServer, AnswersRefusedRequestsAtOnceAndThenCloses) {
  Config config = QuietConfig();
  config.errorHandler = [](Ctx& c, const Error& error) {
    // The path in the answer tells a fresh context from the refused request's own: it is empty
    // even where the request line had been read correctly.
    return c.SendString("code " + std::to_string(error.Code()) + " path [" + std::string(c.Path()) + "]");
  };
  App app(std::move(config));
  app.All("/", [](Ctx& c) {
    // Looks for the trailer among the request's headers. The trailer row expects plain "body 3",
    // so a trailer merged into the header would show up in the answer.
    const std::string_view trailer = c.Get("X-Trailer");
    return c.SendString("body " + std::to_string(c.Body().size()) +
                        (trailer.empty() ? "" : " X-Trailer " + std::string(trailer)));
  });
  const std::uint16_t port = Start(app);

  const std::string okHead = "GET / HTTP/1.1\r\nHost: x\r\n";
  const std::string chunkedHead = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n";
  struct Row {
    std::string name, request;
    std::string body;
    bool closed;
  };
  // `closed` is not the same as refused: the HTTP/1.0 request without keep-alive is answered
  // normally, with "body 0", and the connection ends all the same.
  const Row rows[] = {
      {"header over the limit", okHead + "X: " + std::string(20000, 'a') + "\r\n\r\n", "code 431 path []",
       true},
      {"body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194305\r\n\r\n",
       "code 413 path []", true},
      {"body at the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4194304\r\n\r\n" + std::string(4194304, 'b'),
       "body 4194304", false},
      {"chunked body", chunkedHead + "\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", "body 5", false},
      {"Transfer-Encoding and Content-Length", chunkedHead + "Content-Length: 5\r\n\r\n0\r\n\r\n",
       "code 400 path []", true},
      {"bare LF ending chunk data", chunkedHead + "\r\n3\r\nabc\n", "code 400 path []", true},
      {"trailers stay out of the header",
       chunkedHead + "\r\n3\r\nabc\r\n0\r\nHost: y\r\nX-Trailer: t\r\n\r\n", "body 3", false},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", "body 0", true},
      {"HTTP/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "body 0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every answer comes at once; a parser left waiting would answer 408 after 30 s.
    Result<client::Client> connection = client::Client::Connect(port, std::chrono::seconds(5));
    ASSERT_TRUE(connection);
    Result<client::Response> response = connection->Roundtrip(row.request);
    ASSERT_TRUE(response) << response.error().Text();
    // Refusals show 200 as well, because this error handler sets no status; the refusal's code is
    // in the body.
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, row.body);
    // Compares two truth values, so a kept connection that announces a close fails just like a
    // closed one that does not.
    EXPECT_EQ(response->Header("Connection") == "close", row.closed);
    if (row.closed) {
      EXPECT_TRUE(connection->Closed());
    } else {
      // A second request proves more than an open socket: bytes left over from the first, such as
      // part of a trailer, would spoil this answer.
      Result<client::Response> next = connection->Roundtrip(client::Request("GET", "/"));
      ASSERT_TRUE(next) << next.error().Text();
      EXPECT_EQ(next->body, "body 0");
    }
  }
}

TEST(HttpServer, InvitesTheBodyWhenTheClientExpectsContinue) {
  App app(QuietConfig());
  app.Post("/", [](Ctx& c) { return c.SendString("got " + std::string(c.Body())); });
  const std::uint16_t port = Start(app);
  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  // Only the header is sent. The body waits for the interim answer, so a server that gave none
  // would leave both sides waiting.
  ASSERT_TRUE(
      connection->Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  Result<client::Response> interim = connection->Read(false, true);
  ASSERT_TRUE(interim) << interim.error().Text();
  EXPECT_EQ(interim->status, 100);
  // "hello" has the 5 bytes announced in Content-Length, which completes the request; the final
  // answer then follows the interim one on the same connection.
  Result<client::Response> response = connection->Roundtrip("hello");
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->body, "got hello");
}

// With the default error handler the status is the refusal's code; each
// case ends with the server closing the connection.
TEST(HttpServer, ClosesAfterRefusalsTimeoutsAndIdleness) {
  using std::chrono::seconds;
  struct Row {
    std::string name;
    seconds readTimeout, idleTimeout;
    std::string request;
    int status;
    std::string body;
  };
  // Each row shortens at most one timeout to a second and leaves the other long, so it is clear
  // which one ended the connection. The second request lacks its closing empty line and gets 408
  // when the read timeout runs out. The third is answered in full, and the connection closes
  // without a further answer.
  const Row rows[] = {
      {"malformed", seconds(30), seconds(60), "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: z\r\n\r\n", 400,
       "Bad Request"},
      {"not complete in time", seconds(1), seconds(60), "GET / HTTP/1.1\r\nHost: x\r\n", 408,
       "Request Timeout"},
      {"idle after an answer", seconds(30), seconds(1), client::Request("GET", "/"), 200, "root"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Config config = QuietConfig();
    config.readTimeout = row.readTimeout;
    config.idleTimeout = row.idleTimeout;
    App app(std::move(config));
    app.Get("/", Text("root"));
    const std::uint16_t port = Start(app);
    Result<client::Client> connection = client::Client::Connect(port);
    ASSERT_TRUE(connection);
    Result<client::Response> response = connection->Roundtrip(row.request);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status, row.status);
    EXPECT_EQ(response->body, row.body);
    // Needed even after a normal answer: in the idle row the close comes later, once the idle
    // timeout has passed.
    EXPECT_TRUE(connection->Closed());
  }
}

TEST(HttpServer, LogsAFailingErrorHandlerForRefusedRequests) {
  Config config = QuietConfig();
  config.errorHandler = [](Ctx&, const Error&) -> Result<> { return Fail("template \"error\" is missing"); };
  App app(std::move(config));
  app.Get("/", Text("root"));
  const std::uint16_t port = Start(app);

  ::testing::internal::CaptureStderr();
  // The gzip coding is refused while the request is parsed, so the route for "/" plays no part and
  // the failing error handler is called for the refusal itself.
  Result<client::Response> response = client::Fetch(port, "GET", "/", {{"Transfer-Encoding", "gzip"}});
  // The capture ends as soon as the answer is in, so the log line has to be written before the
  // answer is sent.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "Internal Server Error");
  // Only the end of the log is compared, which leaves room for whatever precedes the message on
  // its line.
  EXPECT_TRUE(
      log.ends_with(" serverErrorHandler: failed to call ErrorHandler: template \"error\" is missing\n"))
      << log;
}

// A gate that handlers wait at until the test opens it, with a bound. Like
// any long wait in a handler, it announces itself, and it does not wait
// where that is refused.
class Gate {
 public:
  // Returns false at once when waiting is refused, and otherwise true, whether the gate was opened
  // or the 60 seconds ran out. After Open it no longer waits, because `open_` stays set.
  bool Enter() {
    if (!AboutToBlock()) {
      ++refused_;
      return false;
    }
    std::unique_lock lock(mutex_);
    ++inside_;
    // Wakes a test in WaitInside. Handlers waiting on the same condition variable wake too, find
    // `open_` still false and go back to waiting.
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
    return true;
  }
  int Refused() const { return refused_; }
  // Returns false if fewer than `count` handlers have entered within 30 seconds. `inside_` is
  // never lowered, so it counts entries and not the handlers waiting at this moment.
  bool WaitInside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_ >= count; });
  }
  // Must notify all: many handlers may wait here, and waking a single one would leave the others
  // until their time runs out.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool IsOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
  // Atomic because Enter counts a refusal without taking the mutex, and the test reads the count
  // while handlers run.
  std::atomic<int> refused_ = 0;
};

TEST(HttpServer, BlockedHandlersDoNotStallOtherRequests) {
  const platform::TempDir dir("http-static");
  dir.Write("a.txt", "static file");

  Gate gate;
  std::atomic<int> finished = 0;
  App app(QuietConfig());
  app.Static("/", dir.Path().string());
  app.Get("/block", [&](Ctx& c) -> Result<> {
    if (!gate.Enter()) return Fail(ErrBusy());
    // Counted before the answer is made, so a client that has read its answer can rely on its
    // request being in the count.
    ++finished;
    return c.SendString("unblocked");
  });
  app.Get("/quick", Text("quick"));
  const std::uint16_t port = Start(app);

  constexpr int kBlocked = 64;
  std::vector<client::Client> blocked;
  for (int i = 0; i < kBlocked; ++i) {
    Result<client::Client> connection = client::Client::Connect(port);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->Send(client::Request("GET", "/block")));
    // Keeps the connection alive; it would otherwise close at the end of the pass, long before its
    // answer is due.
    blocked.push_back(std::move(*connection));
  }
  // From here on all 64 handlers are known to be waiting, so the requests below really compete
  // with them.
  ASSERT_TRUE(gate.WaitInside(kBlocked));

  // One target is a route and the other a static file, so both ways of answering are tried while
  // the handlers wait.
  for (const auto& [target, body] : {std::pair{"/quick", "quick"}, std::pair{"/a.txt", "static file"}}) {
    Result<client::Response> response = client::Fetch(port, "GET", target);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->body, body);
  }
  // Still 0, which proves that both answers came while the 64 handlers were held and not after
  // some of them had given up.
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(gate.IsOpen());

  gate.Open();
  for (client::Client& connection : blocked) {
    Result<client::Response> response = connection.Read();
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->body, "unblocked");
  }
  EXPECT_EQ(finished, kBlocked);
}

TEST(HttpServer, WaitsBeyondTheThreadBoundQueueThenGet503AndTheLoopsKeepServing) {
  Gate gate;
  std::atomic<int> started = 0;
  Config config = QuietConfig();
  // One loop, two handler threads and one place in the queue keep the limits small, so that four
  // requests reach them all.
  config.ioThreads = 1;
  config.maxHandlerThreads = 2;
  config.maxQueuedHandlers = 1;
  config.busyRetryAfter = std::chrono::seconds(7);
  config.errorHandler = [](Ctx& c, const Error& error) {
    c.Status(error.Code());
    return c.SendString("error " + std::to_string(error.Code()));
  };
  App app(config);
  app.Get("/block", [&](Ctx& c) -> Result<> {
    // Counts runs of the handler, not requests, because it comes before the gate. Two requests run
    // once, the queued one runs twice and the one answered with 503 runs once: 2 + 2 + 1 = 5.
    ++started;
    if (!gate.Enter()) return Fail(ErrBusy());
    return c.SendString("unblocked");
  });
  app.Get("/quick", Text("quick"));
  const std::uint16_t port = Start(app);

  // Two take both handler threads; the third finds none and queues; the
  // fourth finds the queue full.
  std::vector<client::Client> waiting;
  for (int i = 0; i < 3; ++i) {
    Result<client::Client> connection = client::Client::Connect(port);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->Send(client::Request("GET", "/block")));
    waiting.push_back(std::move(*connection));
    // The third request may go out only when the first two hold both threads; otherwise it could
    // take a thread itself and never be queued.
    if (i == 1) {
      ASSERT_TRUE(gate.WaitInside(2));
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A refusal at the gate is the visible sign that the third request found no thread. The test
  // waits for it, at most 10 seconds, before sending the fourth, which could otherwise take the
  // place in the queue.
  while (gate.Refused() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(gate.Refused(), 1);

  Result<client::Response> busy = client::Fetch(port, "GET", "/block");
  ASSERT_TRUE(busy) << busy.error().Text();
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "error 503");
  // The 7 comes from busyRetryAfter. The error handler sets only status and body, so the server
  // adds this header itself.
  EXPECT_EQ(busy->Header("Retry-After"), "7");
  EXPECT_EQ(gate.Refused(), 2);
  // "/quick" never announces a wait and needs no handler thread, so the single loop answers it
  // although threads and queue are full.
  Result<client::Response> quick = client::Fetch(port, "GET", "/quick");
  ASSERT_TRUE(quick) << quick.error().Text();
  EXPECT_EQ(quick->body, "quick");

  gate.Open();
  for (client::Client& connection : waiting) {
    Result<client::Response> response = connection.Read();
    ASSERT_TRUE(response) << response.error().Text();
    // The third request also ended its first run with ErrBusy, yet its client gets 200: the result
    // of a run that is queued for a repeat is not sent.
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "unblocked");
  }
  // The queued request ran its chain a second time, from the start.
  EXPECT_EQ(started, 5);
}

TEST(HttpServer, CancelsTheUserContextWhenTheClientGoesAway) {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, cancelled = false;
  App app(QuietConfig());
  app.Get("/wait", [&](Ctx& c) -> Result<> {
    // Holds a reference of its own, so the context is there for the registration below as long as
    // the handler runs.
    const ContextPtr context = c.UserContext();
    {
      // The inner block releases the mutex before OnCancel. The callback takes the same mutex and
      // would deadlock if it ran on this thread with the lock held.
      std::unique_lock lock(mutex);
      started = true;
      changed.notify_all();
    }
    Context::Registration registration = Context::OnCancel(context, [&] {
      std::lock_guard lock(mutex);
      cancelled = true;
      changed.notify_all();
    });
    if (!AboutToBlock()) return Fail(ErrBusy());
    std::unique_lock lock(mutex);
    // The predicate also covers a cancellation that came before this wait began; without it that
    // notification would be missed and the handler would sit out the 30 seconds.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return cancelled; });
    return c.SendString("too late");
  });
  const std::uint16_t port = Start(app);

  Result<client::Client> connection = client::Client::Connect(port);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->Send(client::Request("GET", "/wait")));
  {
    std::unique_lock lock(mutex);
    // The client may leave only after the handler has its context; leaving earlier could end the
    // request before there was anything to cancel.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
  }
  connection->Close();
  // Declared last and so released first, before the app is destroyed. The handler needs this mutex
  // to wake up and finish.
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return cancelled; }));
}

TEST(HttpServer, ShutsDownWhileClientsKeepSending) {
  auto app = std::make_unique<App>(QuietConfig());
  std::atomic<int> answered = 0;
  app->Get("/", [&](Ctx& c) {
    ++answered;
    return c.SendString("ok");
  });
  const std::uint16_t port = Start(*app);

  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([port] {
      for (int round = 0; round < 1000; ++round) {
        Result<client::Client> connection = client::Client::Connect(port, std::chrono::seconds(5));
        // Failing to connect ends the thread, while a failed exchange below only ends the current
        // connection and the next round tries a new one. This is how the clients notice the
        // shutdown.
        if (!connection) return;
        for (int k = 0; k < 10; ++k) {
          if (!connection->Roundtrip(client::Request("GET", "/"))) break;
        }
      }
    });
  }
  // Waits at most 3000 times 10 ms, that is 30 seconds, for 200 answers. The clients could send 8
  // * 1000 * 10 = 80000 requests, so the shutdown falls in the middle of their traffic.
  for (int i = 0; i < 3000 && answered < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(answered, 200);
  app->Shutdown();
  // The joins return soon only if the port refuses connections after Shutdown; each client then
  // leaves at its next attempt.
  for (std::thread& thread : clients) thread.join();
  Result<client::Client> late = client::Client::Connect(port, std::chrono::seconds(5));
  EXPECT_FALSE(late);
}

// A gentle stop: idle keep-alive connections close at once, newcomers are
// refused, and a request under way finishes and is answered with
// "Connection: close" before Drain returns.
TEST(HttpServer, DrainClosesIdleConnectionsAndLetsBegunRequestsFinish) {
  Gate gate;
  App app(QuietConfig());
  app.Get("/block", [&](Ctx& c) -> Result<> {
    if (!gate.Enter()) return Fail(ErrBusy());
    return c.SendString("finished");
  });
  app.Get("/quick", Text("quick"));
  const std::uint16_t port = Start(app);
  Result<client::Client> idle = client::Client::Connect(port);
  ASSERT_TRUE(idle);
  // The finished exchange is what makes this connection idle: it is open, kept alive and has no
  // request under way.
  ASSERT_TRUE(idle->Roundtrip(client::Request("GET", "/quick")));
  Result<client::Client> busy = client::Client::Connect(port);
  ASSERT_TRUE(busy);
  ASSERT_TRUE(busy->Send(client::Request("GET", "/block")));
  ASSERT_TRUE(gate.WaitInside(1));

  std::atomic<bool> drained = false;
  // Drain blocks until the held request is done, so it needs a thread of its own while the test
  // looks at the state in between.
  std::thread drain([&] {
    app.Drain(std::chrono::seconds(30));
    drained = true;
  });
  EXPECT_TRUE(idle->Closed());
  bool refused = false;
  // The port may close slightly later than the idle connection, so connecting is tried up to 100
  // times, 20 ms apart, until it fails.
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !client::Client::Connect(port, std::chrono::seconds(1));
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(refused);
  // The gate is still shut, so Drain must still be waiting, far within its 30 seconds.
  EXPECT_FALSE(drained);

  gate.Open();
  Result<client::Response> answer = busy->Read();
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->body, "finished");
  // The request was sent before the drain began, on a connection that would have been kept. The
  // header therefore shows that the server decides this when it answers.
  EXPECT_EQ(answer->Header("Connection"), "close");
  drain.join();
  EXPECT_TRUE(drained);
}

TEST(HttpServer, ListenReportsAddressesItCannotUse) {
  App first(QuietConfig());
  const std::uint16_t port = Start(first);
  App second(QuietConfig());
  struct Row {
    std::string address, error;
  };
  // Each way an address can fail has its own text: a port already taken, no port at all, a service
  // name in place of a number and a number above 65535.
  const Row rows[] = {
      {"127.0.0.1:" + std::to_string(port), "failed to listen: Address already in use"},
      {"127.0.0.1", "failed to listen: missing port in address 127.0.0.1"},
      {":http", "failed to listen: invalid port in address :http"},
      {":70000", "failed to listen: invalid port in address :70000"},
  };
  for (const Row& row : rows) {
    // The same app is used for all rows, so a failed Listen must leave it able to try another
    // address and report that one's own error.
    Result<> listened = second.Listen(row.address);
    ASSERT_FALSE(listened) << row.address;
    EXPECT_EQ(listened.error().Text(), row.error);
  }
}

TEST(HttpServer, PrintsOneStartupLineUnlessDisabled) {
  Config config = QuietConfig();
  config.disableStartupMessage = false;
  config.appName = "brambleink";
  App app(std::move(config));
  ::testing::internal::CaptureStderr();
  // The line is printed during the start, so the capture has to be running already. The expected
  // text contains the port actually bound, which is known only after this call.
  const std::uint16_t port = Start(app);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.ends_with(" brambleink listening on http://127.0.0.1:" + std::to_string(port) + "\n"))
      << log;
}

}  // namespace
}  // namespace platform::http
