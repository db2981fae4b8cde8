#include "platform/http/test/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/base/text.h"

namespace platform::http::testing {

// An absent header and one with an empty value both give an empty string; Has tells them apart.
std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return {};
}

std::vector<std::string> Response::Headers(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) values.push_back(value);
  }
  return values;
}

bool Response::Has(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualFold(header.first, name)) return true;
  }
  return false;
}

Result<Client> Client::Connect(std::uint16_t port, std::chrono::seconds timeout, std::string_view from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  if (!from.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // inet_pton needs a NUL-terminated string, which a string_view does not promise.
    const std::string text(from);
    if (::inet_pton(AF_INET, text.c_str(), &local.sin_addr) != 1) {
      ::close(fd);
      return Fail("not an IPv4 address: " + text);
    }
    // Binding must come before connect. The port in local is still zero, so the system picks one.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      // The error text is taken before close, which may overwrite errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return Fail("bind " + text + ": " + error);
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return Fail("connect: " + error);
  }
  // Without this, a small write may be held back until the peer acknowledges the one before.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Client(fd, timeout);
}

// The source is left with -1, so its destructor does not close the socket that now belongs here.
Client::Client(Client&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeout_(other.timeout_),
      buffer_(std::move(other.buffer_)),
      eof_(other.eof_) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    // The socket held so far is closed first, or it would leak. The self-check above keeps an
    // object from closing the socket it is about to take over.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    timeout_ = other.timeout_;
    buffer_ = std::move(other.buffer_);
    eof_ = other.eof_;
  }
  return *this;
}

Client::~Client() { Close(); }

// May be called again, and runs again from the destructor: -1 marks the socket as closed already.
// Buffered bytes are kept.
void Client::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<> Client::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take just part of the bytes, so the loop drops what went out and goes on.
    // MSG_NOSIGNAL makes a connection closed by the server an error here instead of a SIGPIPE that
    // ends the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(std::string("send: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads what arrives within the timeout; sets eof_ at the end of the stream.
Result<> Client::fill() {
  pollfd waiting{fd_, POLLIN, 0};
  // poll counts in milliseconds: 20 seconds become 20000. The limit holds for one wait, not for a
  // whole Read.
  const int ready = ::poll(&waiting, 1, static_cast<int>(timeout_.count() * 1000));
  if (ready == 0) return Fail("timed out waiting for the server");
  if (ready < 0) return Fail(std::string("poll: ") + std::strerror(errno));
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n < 0) {
    // A reset counts as the end of the stream, so a server that drops the connection this way
    // still makes Closed true.
    if (errno == ECONNRESET) {
      eof_ = true;
      return {};
    }
    return Fail(std::string("recv: ") + std::strerror(errno));
  }
  if (n == 0) eof_ = true;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return {};
}

Result<Response> Client::Read(bool head, bool interim) {
  for (;;) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (eof_)
        return Fail(buffer_.empty() ? "connection closed" : "connection closed inside a response head");
      if (Result<> filled = fill(); !filled) return Fail(filled.error());
    }
    // The head keeps the line break of its last line, so each line below can be cut at a "\r\n";
    // the erase also drops the blank line.
    const std::string headText = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);

    Response response;
    std::size_t lineEnd = headText.find("\r\n");
    const std::string statusLine = headText.substr(0, lineEnd);
    // "HTTP/1.1 200" has 12 characters, with the status digits at 9 to 11.
    if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1."))
      return Fail("bad status line: " + statusLine);
    std::from_chars(statusLine.data() + 9, statusLine.data() + 12, response.status);
    for (std::size_t start = lineEnd + 2; start < headText.size(); start = lineEnd + 2) {
      lineEnd = headText.find("\r\n", start);
      const std::string line = headText.substr(start, lineEnd - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) return Fail("bad header line: " + line);
      std::size_t valueStart = colon + 1;
      while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
      response.headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
    }
    // An interim answer has no body, so the next head follows directly in the buffer.
    if (response.status >= 100 && response.status < 200) {
      if (interim) return response;
      continue;
    }

    // These answers carry no body even when they state a Content-Length; waiting for one would end
    // in a timeout on an open connection.
    const bool bodyless = head || response.status == 204 || response.status == 304;
    if (!bodyless) {
      if (response.Has("Content-Length")) {
        std::size_t length = 0;
        const std::string text = response.Header("Content-Length");
        std::from_chars(text.data(), text.data() + text.size(), length);
        while (buffer_.size() < length) {
          if (eof_) return Fail("connection closed inside a body");
          if (Result<> filled = fill(); !filled) return Fail(filled.error());
        }
        response.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
      } else {
        // With no length given, the body runs until the server closes the connection.
        while (!eof_) {
          if (Result<> filled = fill(); !filled) return Fail(filled.error());
        }
        response.body = std::move(buffer_);
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        buffer_.clear();
      }
    }
    return response;
  }
}

Result<Response> Client::Roundtrip(std::string_view request, bool head) {
  if (Result<> sent = Send(request); !sent) return Fail(sent.error());
  return Read(head);
}

// Unread bytes make this false, and so does a timeout, as the connection is then still open.
bool Client::Closed() {
  while (!eof_) {
    if (!buffer_.empty()) return false;
    if (!fill()) return false;
  }
  return buffer_.empty();
}

std::string Request(std::string_view method, std::string_view target,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

Result<Response> Fetch(std::uint16_t port, std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body) {
  Result<Client> client = Client::Connect(port);
  if (!client) return Fail(client.error());
  return client->Roundtrip(Request(method, target, headers, body), method == "HEAD");
}

}  // namespace platform::http::testing
