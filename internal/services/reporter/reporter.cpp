/*
 * Mails error reports from a background thread, so that the code reporting an error does not wait
 * for the mail server. Report queues a text or raises the count of an equal one; the sender thread
 * waits until something is due, opens a session, takes the due reports and mails them. A text goes
 * out at most once per window, and its repeats are gathered into one later mail. The queue, the
 * counters and the stop flag are guarded by one mutex, which is released around mailing and
 * logging.
 */
#include "internal/services/reporter/reporter.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace services::reporter {
namespace {

using Clock = std::chrono::steady_clock;

struct Waiting {
  std::string subject;
  std::string text;
  std::size_t count = 0;
};

using Key = std::pair<std::string, std::string>;  // subject and text

std::string reports(std::size_t n) {
  return n == 1 ? "1 error report" : std::to_string(n) + " error reports";
}

// A count of 3 appends "(occurred 3 times)"; a single report is mailed as it came.
std::string body(const Waiting& report) {
  if (report.count == 1) return report.text;
  return report.text + "\n(occurred " + std::to_string(report.count) + " times)";
}

// Holds the mailer by reference, so the mailer must outlive it. options_.log is called from
// reporting threads and from the sender, so it must cope with both.
class mailReporter final : public interfaces::Reporter {
 public:
  mailReporter(const interfaces::Mailer& mailer, std::string recipient, Options options)
      : mailer_(mailer), recipient_(std::move(recipient)), options_(std::move(options)) {}

  ~mailReporter() override {
    {
      // The flag is set under the lock; otherwise the sender could check it, miss the wake-up and
      // then wait with nobody left to wake it.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // Abandons a session that a silent server holds.
    stop_->Cancel();
    // Not joinable when start threw, since no thread was made.
    if (sender_.joinable()) sender_.join();
  }

  // Throws std::system_error when no thread can be made.
  void start() {
    sender_ = std::thread([this] { run(); });
  }

  void Report(std::string_view subject, std::string_view text) override {
    std::string dropped;
    {
      std::lock_guard lock(mutex_);
      const auto same = [&](const Waiting& report) {
        return report.text == text && report.subject == subject;
      };
      // A repeat takes no new place, so it is counted even when the queue is full. The sender
      // needs no wake-up, as the due time of that text does not change.
      if (const auto found = std::find_if(waiting_.begin(), waiting_.end(), same); found != waiting_.end()) {
        ++found->count;
        return;
      }
      if (waiting_.size() < options_.capacity) {
        waiting_.push_back({std::string(subject), std::string(text), 1});
      } else {
        // While the queue stays full, the count is told once per window.
        const auto now = Clock::now();
        // The window starts at the first drop. droppedLine resets the count, so the next drop
        // starts a new one.
        if (dropped_++ == 0) droppedSince_ = now;
        ++stats_.dropped;
        if (now - droppedSince_ >= options_.window) dropped = droppedLine();
      }
    }
    if (dropped.empty())
      wake_.notify_one();
    else
      options_.log(dropped);
  }

 private:
  void run() {
    // An exception that left the thread's function would end the whole process.
    try {
      deliverAll();
    } catch (const std::exception& e) {
      options_.log(std::string("error reports stop: ") + e.what());
    }
  }

  Stats GetStats() const override {
    std::lock_guard lock(mutex_);
    return stats_;
  }

  void deliverAll() {
    std::unique_lock lock(mutex_);
    // Every wait is followed by a fresh look at the flag and the queue, so spurious wake-ups and
    // newly queued reports are handled alike.
    while (!stopping_) {
      const auto due = nextDue();
      if (!due) {
        wake_.wait(lock);
        continue;
      }
      if (*due > Clock::now()) {
        wake_.wait_until(lock, *due);
        continue;
      }
      // Opening may take long; holding the lock meanwhile would block everyone who calls Report.
      lock.unlock();
      // Reports that come while the server is slow to answer join this session.
      auto session = mailer_.Open(stop_);
      lock.lock();
      // On shutdown the reports still queued are given up, not mailed.
      if (stopping_) return;
      std::vector<Waiting> batch = takeDue(Clock::now());
      const std::string dropped = dropped_ > 0 ? droppedLine() : std::string();
      lock.unlock();
      if (!dropped.empty()) options_.log(dropped);
      deliver(session, batch);
      lock.lock();
    }
  }

  // When the first waiting report may be mailed; nothing when none waits.
  std::optional<Clock::time_point> nextDue() const {
    std::optional<Clock::time_point> first;
    for (const auto& report : waiting_) {
      const auto mailed = mailed_.find({report.subject, report.text});
      // A text not mailed within the window is due at once, which the smallest time point
      // expresses.
      const auto due = mailed == mailed_.end() ? Clock::time_point::min() : mailed->second + options_.window;
      if (!first || due < *first) first = due;
    }
    return first;
  }

  // Removes the reports that may be mailed at `now` from the queue, counting
  // them as mailed then.
  std::vector<Waiting> takeDue(Clock::time_point now) {
    // Clearing expired entries first keeps the map small and makes try_emplace the test for being
    // due. With a window of 10 minutes, a text mailed at 12:00 is held back at 12:04 and goes out
    // from 12:10.
    std::erase_if(mailed_, [&](const auto& entry) { return entry.second + options_.window <= now; });
    std::vector<Waiting> due;
    std::erase_if(waiting_, [&](Waiting& report) {
      // The time is noted before the mail is sent, so a failed delivery also holds its text back
      // for a window.
      const auto [at, fresh] = mailed_.try_emplace({report.subject, report.text}, now);
      if (!fresh) return false;
      due.push_back(std::move(report));
      return true;
    });
    return due;
  }

  // Resets the count as it reads it, so the caller must hold the mutex.
  std::string droppedLine() { return reports(std::exchange(dropped_, 0)) + " dropped: the queue was full"; }

  // Runs without the lock. Failed reports are counted and logged but not queued again.
  void deliver(platform::Result<std::unique_ptr<interfaces::MailSession>>& session,
               const std::vector<Waiting>& batch) {
    if (!session) {
      count(0, batch.size());
      options_.log(reports(batch.size()) + " not sent: " + session.error().Text());
      return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto sent = (*session)->Send(recipient_, batch[i].subject, body(batch[i]));
      if (!sent) {
        // Mail i failed and the rest are not tried: with 5 reports and i = 2, that is 2 sent and 3
        // failed.
        count(i, batch.size() - i);
        options_.log(reports(batch.size() - i) + " not sent: " + sent.error().Text());
        return;
      }
    }
    count(batch.size(), 0);
    // Every mail is taken; a failed goodbye loses nothing.
    (void)(*session)->Close();
  }

  // Takes the lock itself, so it must not be called with the mutex held.
  void count(std::size_t sent, std::size_t failed) {
    std::lock_guard lock(mutex_);
    stats_.sent += sent;
    stats_.failed += failed;
  }

  const interfaces::Mailer& mailer_;
  const std::string recipient_;
  const Options options_;
  // One context for all sessions; cancelling it ends whichever is open.
  const platform::ContextPtr stop_ = platform::Context::New();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Stats stats_;
  std::vector<Waiting> waiting_;             // in the order their texts first came
  std::map<Key, Clock::time_point> mailed_;  // texts mailed within the window, and when
  std::size_t dropped_ = 0;
  Clock::time_point droppedSince_;
  bool stopping_ = false;
  std::thread sender_;
};

class ignoring final : public interfaces::Reporter {
 public:
  void Report(std::string_view, std::string_view) override {}
  Stats GetStats() const override { return {}; }
};

}  // namespace

platform::Result<std::unique_ptr<interfaces::Reporter>> Init(const interfaces::Mailer& mailer,
                                                             const interfaces::Env& env, Options options) {
  const std::string& recipient = env.GetErrorsEmail();
  // Without a working mailer or a recipient, reports are accepted and discarded, and no thread is
  // started.
  if (!mailer.Enabled() || recipient.empty()) return std::make_unique<ignoring>();
  auto made = std::make_unique<mailReporter>(mailer, recipient, std::move(options));
  try {
    made->start();
  } catch (const std::system_error& e) {
    return platform::Fail(std::string("error reports: cannot start the sender: ") + e.what());
  }
  return made;
}

}  // namespace services::reporter
