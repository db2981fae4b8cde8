#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// Figures for a Prometheus server to scrape, in its text exposition format
// (version 0.0.4).
namespace platform::prometheus {

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Builds one exposition: each family announced once, then its samples.
class Writer {
 public:
  // "# HELP" and "# TYPE" lines; `type` is counter, gauge or histogram.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, Labels labels, double value);
  void Sample(std::string_view name, Labels labels, std::uint64_t value);
  // A family of one sample without labels.
  void Single(std::string_view name, std::string_view type, std::string_view help, double value);

  const std::string& Text() const { return text_; }

 private:
  void start(std::string_view name, Labels labels);

  std::string text_;
};

// Bucket bounds of request latencies, in seconds.
inline constexpr std::array<double, 12> kLatencyBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                           0.05,   0.1,   0.25,   0.5,   1,    5};

// A histogram's counts: one per bound, then the count above every bound.
template <std::size_t N>
struct Histogram {
  std::array<std::uint64_t, N + 1> counts{};
  double sum = 0;

  void Observe(const std::array<double, N>& bounds, double value) {
    std::size_t i = 0;
    while (i < N && value > bounds[i]) ++i;
    ++counts[i];
    sum += value;
  }

  void Add(const Histogram& other) {
    for (std::size_t i = 0; i <= N; ++i) counts[i] += other.counts[i];
    sum += other.sum;
  }

  // The _bucket (cumulative), _sum and _count samples under `name`, with
  // `label` and its value added to each.
  void Write(Writer& out, std::string_view name, const std::array<double, N>& bounds, std::string_view label,
             std::string_view value) const;
};

// A number as the format writes it: integers without a fraction, others as
// the shortest text that reads back the same.
std::string FormatNumber(double value);

template <std::size_t N>
void Histogram<N>::Write(Writer& out, std::string_view name, const std::array<double, N>& bounds,
                         std::string_view label, std::string_view value) const {
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= N; ++i) {
    cumulative += counts[i];
    const std::string bound = i < N ? FormatNumber(bounds[i]) : "+Inf";
    out.Sample(bucket, {{label, value}, {"le", bound}}, cumulative);
  }
  out.Sample(std::string(name) + "_sum", {{label, value}}, sum);
  out.Sample(std::string(name) + "_count", {{label, value}}, cumulative);
}

}  // namespace platform::prometheus
