// The deployment files, checked by the tools that will read them: the
// systemd unit by systemd-analyze, the nginx site by nginx itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/base/testing/process.h"
#include "platform/base/testing/temp_dir.h"
#include "tests/operator/operator.h"

namespace {

namespace fs = std::filesystem;

// A program found on PATH, or empty.
std::string onPath(const std::string& program) {
  // Without PATH the stream is empty and the loop finds nothing, which leaves only the fixed
  // directories below.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry, as in "/usr/bin::/bin", gives a relative path and so looks in the current
    // directory, as a shell does.
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // The PATH of an ordinary user often lacks these directories, though daemons such as nginx are
  // commonly installed there.
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

TEST(Deployment, TheSystemdUnitPassesSystemdAnalyze) {
  const std::string analyze = onPath("systemd-analyze");
  ASSERT_FALSE(analyze.empty()) << "systemd-analyze is missing: apt-get install systemd";
  const platform::TempDir scratch("unit");
  const fs::path& dir = scratch.Path();
  // The unit names the binary where an installation puts it; it must exist
  // for the check, so the built one stands there.
  fs::create_directories(dir / "opt" / "build" / "bin");
  fs::create_symlink(BLOG_BINARY_DIR "/bin/app", dir / "opt" / "build" / "bin" / "app");
  // Every mention of the installation directory moves into the scratch directory:
  // /opt/brambleink/build/bin/app becomes opt/build/bin/app under it, which is where the link
  // above stands.
  const std::string unit =
      std::regex_replace(platform::ReadFile(BLOG_SOURCE_DIR "/deploy/systemd/brambleink@.service"),
                         std::regex("/opt/brambleink"), (dir / "opt").string());
  // A template unit is verified through an instance of it, here the one named "1".
  std::ofstream(dir / "brambleink@1.service") << unit;
  // A trivial unit goes first, so that an environment in which systemd-analyze cannot work is told
  // apart from a mistake in the real unit.
  std::ofstream(dir / "probe.service") << "[Service]\nExecStart=/bin/true\n";
  const auto probe = platform::RunProcess({analyze, "verify", (dir / "probe.service").string()});
  ASSERT_EQ(probe.status, 0) << "systemd-analyze cannot verify even an empty unit here: " << probe.err;

  const auto verified = platform::RunProcess({analyze, "verify", (dir / "brambleink@1.service").string()});
  EXPECT_EQ(verified.status, 0) << verified.err;
  // The tool can print warnings and still exit with 0, so its error output has to be empty as
  // well.
  EXPECT_EQ(verified.err, "");
  for (const char* option : {"User=brambleink", "Restart=on-failure", "ProtectSystem=strict",
                             "NoNewPrivileges=yes", "PrivateTmp=yes"}) {
    // The newlines on both sides make this match a whole line: "#PrivateTmp=yes" or an option with
    // something after its value does not count.
    EXPECT_THAT(unit, testing::HasSubstr(std::string("\n") + option + "\n"));
  }
}

TEST(Deployment, TheNginxSiteIsValidAndForwardsClientAndScheme) {
  const std::string nginx = onPath("nginx");
  ASSERT_FALSE(nginx.empty()) << "nginx is not installed (scripts/deps.sh test installs nginx-light)";
  const platform::TempDir scratch("nginx");
  const fs::path& dir = scratch.Path();
  // nginx loads the certificate and key even when it only tests a configuration, so a throwaway
  // self-signed pair stands in for the real one. With -nodes the key has no passphrase that nginx
  // would ask for.
  const auto made = platform::RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                          "-days", "1", "-subj", "/CN=bukvoplet.ru", "-keyout",
                                          (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string site = platform::ReadFile(BLOG_SOURCE_DIR "/deploy/nginx/brambleink.conf");
  // These patterns have to follow the paths in the site file. If they no longer match, the site
  // keeps its original paths and nginx looks for the certificate there.
  site = std::regex_replace(site, std::regex("/etc/letsencrypt/live/bukvoplet.ru/fullchain.pem"),
                            (dir / "cert.pem").string());
  site = std::regex_replace(site, std::regex("/etc/letsencrypt/live/bukvoplet.ru/privkey.pem"),
                            (dir / "key.pem").string());
  std::ofstream(dir / "site.conf") << site;
  // The site is included inside an http block, so this main file supplies the rest. The pid file
  // and the error log lie in the scratch directory, where the test may write without being root.
  std::ofstream(dir / "nginx.conf") << "pid " << (dir / "nginx.pid").string() << ";\nerror_log "
                                    << (dir / "error.log").string()
                                    << ";\nevents {}\nhttp {\n  access_log off;\n"
                                    << "  include " << (dir / "site.conf").string() << ";\n}\n";
  // With -t nginx checks the configuration and exits without serving; -e names the log it uses
  // before it has read the configuration.
  const auto checked =
      platform::RunProcess({nginx, "-t", "-p", dir.string(), "-e", (dir / "error.log").string(), "-c",
                            (dir / "nginx.conf").string()});
  EXPECT_EQ(checked.status, 0) << checked.err;
  // nginx reports the result of its test on standard error, also when it succeeds.
  EXPECT_THAT(checked.err, testing::HasSubstr("test is successful"));
  // A site without these lines could still be valid for nginx, so their presence is checked in the
  // text itself.
  for (const char* line : {"proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;",
                           "proxy_set_header X-Forwarded-Proto $scheme;", "proxy_pass http://brambleink;",
                           "server 127.0.0.1:8001", "server 127.0.0.1:8002", "listen 443 ssl"}) {
    EXPECT_THAT(site, testing::HasSubstr(line));
  }
}

}  // namespace
