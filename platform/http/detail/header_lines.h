#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http::detail {

// The header lines of a message, in order. A context serves one request
// after another: cleared, the list keeps its strings, so that the next
// request's lines are written into memory the last one had.
class HeaderLines {
 public:
  using Line = std::pair<std::string, std::string>;
  using iterator = std::vector<Line>::iterator;
  using const_iterator = std::vector<Line>::const_iterator;

  iterator begin() { return lines_.begin(); }
  iterator end() { return lines_.begin() + static_cast<std::ptrdiff_t>(size_); }
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.begin() + static_cast<std::ptrdiff_t>(size_); }

  void Add(std::string_view name, std::string_view value) {
    Line& line = next();
    line.first.assign(name);
    line.second.assign(value);
  }
  void Add(std::string_view name, std::string&& value) {
    Line& line = next();
    line.first.assign(name);
    line.second = std::move(value);
  }
  // Removes the line at `at`; returns the position of the one after it.
  iterator Erase(iterator at) {
    std::rotate(at, at + 1, end());
    --size_;
    return at;
  }
  template <typename Predicate>
  void EraseIf(Predicate matches) {
    for (auto it = begin(); it != end();) it = matches(*it) ? Erase(it) : it + 1;
  }
  // Long lines, those erased included, are not worth keeping for the next request.
  void Clear() {
    constexpr std::size_t kKept = 256;
    for (Line& line : lines_) {
      if (line.first.capacity() > kKept || line.second.capacity() > kKept) line = Line();
    }
    size_ = 0;
  }

 private:
  Line& next() {
    if (size_ == lines_.size()) lines_.emplace_back();
    return lines_[size_++];
  }

  std::vector<Line> lines_;  // the first size_ are in use
  std::size_t size_ = 0;
};

}  // namespace platform::http::detail
