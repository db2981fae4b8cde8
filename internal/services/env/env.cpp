/*
 * Builds the application's configuration from a .env file and the process environment. Init takes
 * the path from the command line, reads and parses the file, lets the environment override the
 * entries, and decodes them into a dotenvConfig, which callers see only as interfaces::Env. The
 * order matters: overriding works on text entries, so it has to come before they are decoded into
 * typed members. A step that fails ends Init with an error, and no partly filled configuration
 * gets out.
 */
#include "internal/services/env/env.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/record.h"
#include "platform/dotenv/decode.h"
#include "platform/dotenv/dotenv.h"
#include "platform/flag/flag.h"

namespace services::env {

namespace {

// Relative to the working directory, not to the program's own location.
constexpr const char* kDefaultPath = "../../.env";

// The record that decoding fills and the rest of the program reads. Its members are public because
// Fields hands out pointers to them; callers hold an interfaces::Env and reach them through the
// getters, none of which changes anything.
class dotenvConfig final : public interfaces::Env {
 public:
  std::string AppPort;
  std::string DBHost;
  std::string DBPort;
  std::string DBName;
  std::string DBUser;
  std::string DBPassword;
  // The numbers start at 0 and the strings empty. For the pool's limits that means not set: they
  // are applied only when above 0.
  std::int64_t DBMaxOpenConns = 0;
  std::int64_t DBMaxIdleConns = 0;
  std::int64_t DBMaxConnLifetime = 0;
  std::int64_t DBMaxIdleConnLifetime = 0;
  std::string CORSAllowOrigins;
  std::string CORSAllowMethods;
  std::string JWTSecretKey;
  std::int64_t JWTLifeTime = 0;
  std::string JWTCookie;
  std::string BasicAuthUser;
  std::string BasicAuthPassword;
  std::string SMTPHost;
  std::string SMTPPort;
  std::string SMTPUser;
  std::string SMTPPassword;
  std::string ErrorsEmail;
  std::string GAKey;
  std::int64_t StaticVersion = 0;
  // Left at 0, this and the wait timeout below give way to the database service's defaults of 10
  // and 5 seconds.
  std::int64_t DBStatementTimeout = 0;
  std::int64_t DBWaitTimeout = 0;
  std::string SiteURL;
  std::string TrustedProxies;
  std::string AccessLog;
  std::int64_t SearchLimit = 0;
  std::int64_t StaticCacheMB = 0;
  std::int64_t FeedEntries = 0;
  std::string HighlightProgram;
  std::int64_t ImageCacheMB = 0;

  static constexpr std::string_view kName = "env";
  // Ties each member to its key in the .env file: a name, a pointer to the member, and the key. A
  // new setting needs a member, a row here and a getter; without the row nothing links the key to
  // the member.
  static constexpr auto Fields() {
    using F = platform::record::Field<dotenvConfig>;
    // The array's size is deduced from the rows, so adding one needs no count to be changed. Text
    // and number members share the one row type.
    return std::array{
        F{"AppPort", &dotenvConfig::AppPort, "APP_PORT"},
        F{"DBHost", &dotenvConfig::DBHost, "DB_HOST"},
        F{"DBPort", &dotenvConfig::DBPort, "DB_PORT"},
        F{"DBName", &dotenvConfig::DBName, "DB_NAME"},
        F{"DBUser", &dotenvConfig::DBUser, "DB_USER"},
        F{"DBPassword", &dotenvConfig::DBPassword, "DB_PASSWORD"},
        F{"DBMaxOpenConns", &dotenvConfig::DBMaxOpenConns, "DB_MAX_OPEN_CONNS"},
        F{"DBMaxIdleConns", &dotenvConfig::DBMaxIdleConns, "DB_MAX_IDLE_CONNS"},
        F{"DBMaxConnLifetime", &dotenvConfig::DBMaxConnLifetime, "DB_MAX_CONN_LIFETIME"},
        F{"DBMaxIdleConnLifetime", &dotenvConfig::DBMaxIdleConnLifetime, "DB_MAX_IDLE_CONN_LIFETIME"},
        F{"CORSAllowOrigins", &dotenvConfig::CORSAllowOrigins, "CORS_ALLOW_ORIGING"},
        F{"CORSAllowMethods", &dotenvConfig::CORSAllowMethods, "CORS_ALLOW_METHODS"},
        F{"JWTSecretKey", &dotenvConfig::JWTSecretKey, "JWT_SECRET_KEY"},
        F{"JWTLifeTime", &dotenvConfig::JWTLifeTime, "JWT_LIFETIME"},
        F{"JWTCookie", &dotenvConfig::JWTCookie, "JWT_COOKIE"},
        F{"BasicAuthUser", &dotenvConfig::BasicAuthUser, "BASIC_AUTH_USER"},
        F{"BasicAuthPassword", &dotenvConfig::BasicAuthPassword, "BASIC_AUTH_PASSWORD"},
        F{"SMTPHost", &dotenvConfig::SMTPHost, "SMTP_HOST"},
        F{"SMTPPort", &dotenvConfig::SMTPPort, "SMTP_PORT"},
        F{"SMTPUser", &dotenvConfig::SMTPUser, "SMTP_USER"},
        F{"SMTPPassword", &dotenvConfig::SMTPPassword, "SMTP_PASSWORD"},
        F{"ErrorsEmail", &dotenvConfig::ErrorsEmail, "ERRORS_EMAIL"},
        F{"GAKey", &dotenvConfig::GAKey, "GA_KEY"},
        F{"StaticVersion", &dotenvConfig::StaticVersion, "STATIC_VERSION"},
        F{"DBStatementTimeout", &dotenvConfig::DBStatementTimeout, "DB_STATEMENT_TIMEOUT"},
        F{"DBWaitTimeout", &dotenvConfig::DBWaitTimeout, "DB_WAIT_TIMEOUT"},
        F{"SiteURL", &dotenvConfig::SiteURL, "SITE_URL"},
        F{"TrustedProxies", &dotenvConfig::TrustedProxies, "TRUSTED_PROXIES"},
        F{"AccessLog", &dotenvConfig::AccessLog, "ACCESS_LOG"},
        F{"SearchLimit", &dotenvConfig::SearchLimit, "SEARCH_LIMIT"},
        F{"StaticCacheMB", &dotenvConfig::StaticCacheMB, "STATIC_CACHE_MB"},
        F{"FeedEntries", &dotenvConfig::FeedEntries, "FEED_ENTRIES"},
        F{"HighlightProgram", &dotenvConfig::HighlightProgram, "HIGHLIGHT_PROGRAM"},
        F{"ImageCacheMB", &dotenvConfig::ImageCacheMB, "IMAGE_CACHE_MB"},
    };
  }

  // The string getters return references into this object, so a caller that may outlive the
  // configuration must copy the value.
  const std::string& GetAppPort() const override { return AppPort; }
  const std::string& GetBasicAuthPassword() const override { return BasicAuthPassword; }
  const std::string& GetBasicAuthUser() const override { return BasicAuthUser; }
  const std::string& GetCORSAllowMethods() const override { return CORSAllowMethods; }
  const std::string& GetCORSAllowOrigins() const override { return CORSAllowOrigins; }
  const std::string& GetDBHost() const override { return DBHost; }
  std::int64_t GetDBMaxConnLifetime() const override { return DBMaxConnLifetime; }
  std::int64_t GetDBMaxIdleConnLifetime() const override { return DBMaxIdleConnLifetime; }
  std::int64_t GetDBMaxIdleConns() const override { return DBMaxIdleConns; }
  std::int64_t GetDBMaxOpenConns() const override { return DBMaxOpenConns; }
  const std::string& GetDBName() const override { return DBName; }
  const std::string& GetDBPassword() const override { return DBPassword; }
  const std::string& GetDBPort() const override { return DBPort; }
  const std::string& GetDBUser() const override { return DBUser; }
  const std::string& GetErrorsEmail() const override { return ErrorsEmail; }
  const std::string& GetGAKey() const override { return GAKey; }
  const std::string& GetJWTCookie() const override { return JWTCookie; }
  // Here the getter and the member differ in spelling: Lifetime against LifeTime.
  std::int64_t GetJWTLifetime() const override { return JWTLifeTime; }
  const std::string& GetJWTSecretKey() const override { return JWTSecretKey; }
  const std::string& GetSMTPHost() const override { return SMTPHost; }
  const std::string& GetSMTPPassword() const override { return SMTPPassword; }
  const std::string& GetSMTPPort() const override { return SMTPPort; }
  const std::string& GetSMTPUser() const override { return SMTPUser; }
  std::int64_t GetStaticVersion() const override { return StaticVersion; }
  std::int64_t GetDBStatementTimeout() const override { return DBStatementTimeout; }
  std::int64_t GetDBWaitTimeout() const override { return DBWaitTimeout; }
  const std::string& GetSiteURL() const override { return SiteURL; }
  const std::string& GetTrustedProxies() const override { return TrustedProxies; }
  const std::string& GetAccessLog() const override { return AccessLog; }
  std::int64_t GetSearchLimit() const override { return SearchLimit; }
  std::int64_t GetStaticCacheMB() const override { return StaticCacheMB; }
  std::int64_t GetFeedEntries() const override { return FeedEntries; }
  const std::string& GetHighlightProgram() const override { return HighlightProgram; }
  std::int64_t GetImageCacheMB() const override { return ImageCacheMB; }
};

}  // namespace

// The argument span is used only during the call. The steps report failure through Result, except
// for the option parser, which may end the process.
platform::Result<std::unique_ptr<interfaces::Env>> Init(std::span<const std::string> args) {
  // An empty span is allowed: the program name is then empty, and the ternary below avoids
  // subspan(1), which would be undefined on it.
  platform::flag::FlagSet flags(args.empty() ? std::string() : args.front());
  // A reference to the flag's value, which is set by the parse on the next line. It must be read
  // after that, and while flags is alive.
  const std::string& config = flags.String("config", "", "Path to .env config file");
  flags.ParseOrExit(args.empty() ? args : args.subspan(1));
  // An empty -config counts as none given, so both "-config=" and no option at all lead to the
  // default path.
  const std::string path = config.empty() ? kDefaultPath : config;

  auto text = platform::ReadWholeFile(path);
  // The default path holds only from the working directory cmd/app.
  if (!text && config.empty()) {
    // The error is rebuilt to add the hint to its text, and the code of the original is carried
    // over. A path the user named gets the plain error below, as the hint would not help there.
    return platform::Fail(platform::Error(platform::kFileError,
                                          text.error().Text() + " (run from cmd/app or pass -config PATH)",
                                          text.error().Code()));
  }
  if (!text) return platform::Fail(text.error());
  auto entries = platform::dotenv::Parse(*text, platform::dotenv::ProcessEnvironment);
  if (!entries) return platform::Fail("While parsing config: " + entries.error().Text());
  // For example, with DB_PORT=5432 in the file and DB_PORT=6432 in the environment, DBPort becomes
  // "6432". A key that the file lacks is not taken from the environment.
  platform::dotenv::Override(*entries, platform::dotenv::ProcessEnvironment);

  // Decoded in place through the concrete type, whose field table the base interface does not
  // offer. If decoding fails, the record is destroyed on return.
  auto record = std::make_unique<dotenvConfig>();
  if (auto decoded = platform::dotenv::Decode(*entries, *record); !decoded)
    return platform::Fail(decoded.error());
  return record;
}

platform::Result<std::unique_ptr<interfaces::Env>> Init(int argc, char** argv) {
  // Copies the arguments into strings, since the other overload wants a span of them. The vector
  // lives until that call has returned, and an argc of 0 gives the empty span handled there.
  const std::vector<std::string> args(argv, argv + argc);
  return Init(args);
}

}  // namespace services::env
