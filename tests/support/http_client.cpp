#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace testsupport {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class Connection {
 public:
  Connection(int port, std::chrono::milliseconds limit)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
        deadline_(std::chrono::steady_clock::now() + limit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(fd_); }

  bool Send(std::string_view data) {
    while (ok_ && !data.empty()) {
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_;
  }

  // Reads more bytes into buffer_; false at the end of the stream or the time limit.
  bool Fill() {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (!ok_ || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // The next line (without CRLF), or nothing at the end of the stream.
  bool Line(std::string& line) {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return true;
  }

  bool Take(std::size_t n, std::string& out) {
    while (buffer_.size() < n) {
      if (!Fill()) return false;
    }
    out.append(buffer_, 0, n);
    buffer_.erase(0, n);
    return true;
  }

  void TakeAll(std::string& out) {
    while (Fill()) {
    }
    out += buffer_;
    buffer_.clear();
  }

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  bool ok_ = false;
  std::string buffer_;
};

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return {};
}

std::vector<std::string> HttpResponse::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) values.push_back(value);
  }
  return values;
}

HttpResponse Fetch(int port, const HttpRequest& request, std::chrono::milliseconds limit) {
  Connection connection(port, limit);
  std::string head = request.method + " " + request.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : request.headers) head += name + ": " + value + "\r\n";
  if (!request.body.empty()) head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  HttpResponse response;
  if (!connection.Send(head + request.body)) return response;

  std::string line;
  if (!connection.Line(line) || line.size() < 12) return response;
  const int status = std::stoi(line.substr(9, 3));
  while (connection.Line(line) && !line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }
  response.status = status;
  if (request.method == "HEAD" || status == 204 || status == 304) return response;
  if (sameName(response.Header("Transfer-Encoding"), "chunked")) {
    while (connection.Line(line)) {
      const std::size_t size = std::stoul(line, nullptr, 16);
      if (size == 0 || !connection.Take(size, response.body) || !connection.Line(line)) break;
    }
  } else if (const std::string length = response.Header("Content-Length"); !length.empty()) {
    connection.Take(std::stoul(length), response.body);
  } else {
    connection.TakeAll(response.body);
  }
  return response;
}

}  // namespace testsupport
