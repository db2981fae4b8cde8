#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/smtp/testing/peer.h"

namespace platform::smtp::testing {

// A test suite with a certificate authority of its own and SMTP peers to talk to.
// A failed suite set-up fails each case (GoogleTest would skip them).
class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = Certificates::Make();
    if (!made) {
      setUpFailure_ = made.error().Text();
      return;
    }
    certificates_ = std::move(*made);
  }
  static void TearDownTestSuite() { certificates_.reset(); }
  void SetUp() override { ASSERT_NE(certificates_, nullptr) << setUpFailure_; }

  // A running peer, or null after a failed expectation.
  static std::unique_ptr<Peer> start(const PeerOptions& options) {
    auto peer = Peer::Start(options);
    EXPECT_TRUE(peer) << peer.error().Text();
    return peer ? std::move(*peer) : nullptr;
  }

  static const Certificates::Pair* localhost() { return &certificates_->Localhost(); }
  static const Certificates::Pair* other() { return &certificates_->Other(); }

  // The peer's events for a session that took STARTTLS from localhost, then `more`.
  static std::vector<std::string> afterStartTls(const std::vector<std::string>& more) {
    std::vector<std::string> lines = {"CONNECT", "EHLO localhost", "STARTTLS", "EHLO localhost"};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  }

 private:
  static inline std::unique_ptr<Certificates> certificates_;
  static inline std::string setUpFailure_;
};

}  // namespace platform::smtp::testing
