#pragma once

#include <cstdint>
#include <string>

namespace interfaces {

// The read-only configuration, one getter per key of the .env file.
class Env {
 public:
  virtual ~Env() = default;

  virtual const std::string& GetAppPort() const = 0;
  virtual const std::string& GetBasicAuthPassword() const = 0;
  virtual const std::string& GetBasicAuthUser() const = 0;
  virtual const std::string& GetCORSAllowMethods() const = 0;
  virtual const std::string& GetCORSAllowOrigins() const = 0;
  virtual const std::string& GetDBHost() const = 0;
  virtual std::int64_t GetDBMaxConnLifetime() const = 0;
  virtual std::int64_t GetDBMaxIdleConnLifetime() const = 0;
  virtual std::int64_t GetDBMaxIdleConns() const = 0;
  virtual std::int64_t GetDBMaxOpenConns() const = 0;
  virtual const std::string& GetDBName() const = 0;
  virtual const std::string& GetDBPassword() const = 0;
  virtual const std::string& GetDBPort() const = 0;
  virtual const std::string& GetDBUser() const = 0;
  virtual const std::string& GetErrorsEmail() const = 0;
  virtual const std::string& GetGAKey() const = 0;
  virtual const std::string& GetJWTCookie() const = 0;
  virtual std::int64_t GetJWTLifetime() const = 0;
  virtual const std::string& GetJWTSecretKey() const = 0;
  virtual const std::string& GetSMTPHost() const = 0;
  virtual const std::string& GetSMTPPassword() const = 0;
  virtual const std::string& GetSMTPPort() const = 0;
  virtual const std::string& GetSMTPUser() const = 0;
  virtual std::int64_t GetStaticVersion() const = 0;

  // Keys added after the original set; each is optional.
  // Seconds a database statement may take; 0: the default of services::db.
  virtual std::int64_t GetDBStatementTimeout() const = 0;
  // Seconds a request may wait for a free database connection; 0: the default of services::db.
  virtual std::int64_t GetDBWaitTimeout() const = 0;
  // The site's public address ("https://example.org"); empty: https:// and the site's domain.
  virtual const std::string& GetSiteURL() const = 0;
  // Comma-separated addresses and CIDR ranges of the proxies whose
  // X-Forwarded-For and X-Forwarded-Proto are believed; empty: none.
  virtual const std::string& GetTrustedProxies() const = 0;
  // Where the access log goes: "-" for standard output, or a file path; empty: no log.
  virtual const std::string& GetAccessLog() const = 0;
  // Searches a client address may make in 10 seconds; 0: the server's default.
  virtual std::int64_t GetSearchLimit() const = 0;
  // Megabytes of static files kept in memory at most; 0: the server's default.
  virtual std::int64_t GetStaticCacheMB() const = 0;
  // Entries of each feed, the newest articles; 0: the server's default.
  virtual std::int64_t GetFeedEntries() const = 0;
  // The program of the package "highlight"; empty: the service provider's default.
  virtual const std::string& GetHighlightProgram() const = 0;
  // Megabytes of uploaded images kept in memory at most; 0: the server's default.
  virtual std::int64_t GetImageCacheMB() const = 0;
};

}  // namespace interfaces
