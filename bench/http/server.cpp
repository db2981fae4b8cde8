// Serves a directory at "/" and the bytes of one of its files from memory at
// "/memory", for load tests:
//   http_bench_server <root> <file> <port> <io threads>
// Serves on 127.0.0.1 until killed.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/http/http.h"
#include "platform/log/log.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: http_bench_server <root> <file> <port> <io threads>\n";
    return 2;
  }
  const std::string root = argv[1];
  std::ifstream in(root + "/" + argv[2], std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  const std::string page = contents.str();
  if (page.empty()) platform::log::Fatal("nothing to serve in " + root + "/" + argv[2]);

  platform::http::Config config;
  config.disableStartupMessage = true;
  config.ioThreads = static_cast<unsigned>(std::atoi(argv[4]));
  platform::http::App app(std::move(config));
  app.Static("/", root);
  app.Get("/memory", [&page](platform::http::Ctx& c) {
    c.Set("Content-Type", "text/html; charset=utf-8");
    return c.Send(page);
  });
  if (auto listened = app.Listen(std::string("127.0.0.1:") + argv[3]); !listened) {
    platform::log::Fatal(listened.error().Text());
  }
  return 0;
}
