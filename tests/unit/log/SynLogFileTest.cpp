// The log file as written on disk: header forms, entry lines, argument filling, environment
// masking, write-through and what happens when the file cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <regex>

#include "tests/unit/log/LogTestSupport.h"

using namespace logtest;

namespace {

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    const size_t next = text.find(sep, pos);
    if (next == std::string::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

// The entry lines after a fresh header (the header ends with CR CR).
std::string EntriesAfterHeader(const std::string& content) {
  const size_t end = content.find("\r\r");
  return end == std::string::npos ? std::string() : content.substr(end + 2);
}

const std::regex kStamp(R"(\d{8} \d{6}(\d\d))");

class SynLogFile : public ::testing::Test {
 protected:
  TempFolder folder;
  std::string Dir() const { return folder.Path(); }
  std::string LogName() const { return ModuleLogName(Dir()); }
};

TEST_F(SynLogFile, FirstRunWritesFreshHeaderThenStartupEntry) {
  WriteFile(Dir() + "DovraVoucherPayment.smd", "module");
  const time_t built = 1767323045;  // the module file's time is the build time in the header
  SetFileTime(Dir() + "DovraVoucherPayment.smd", built);
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.Add().Log(TSynLogInfo::sllInfo, "Starting DovraVoucherPayment");
    EXPECT_EQ(family.Add().FileName(), LogName());
  }
  const std::string content = ReadFile(LogName());
  const size_t headerEnd = content.find("\r\r");
  ASSERT_NE(headerEnd, std::string::npos) << content;
  EXPECT_EQ(content.find('\n'), content.size() - 1) << "the header has no LF, the entry one";
  const std::vector<std::string> lines = Split(content.substr(0, headerEnd), "\r");
  ASSERT_EQ(lines.size(), 4u);

  char date[32];
  struct tm tm {};
  localtime_r(&built, &tm);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_EQ(lines[0], std::string("/opt/till/Till.exe 1.0.0.1 (") + date + ")");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(Host=POS1 User=cashier CPU=\d+\*\d+-\d+-\d+ OS=0\.0=\d+\.\d+\.\d+ )"
                           R"(Wow64=0 Freq=1000000000 Instance=)" +
                           Dir() + "DovraVoucherPayment\\.smd")))
      << lines[1];
  EXPECT_EQ(lines[2].rfind("Environment variables=", 0), 0u);
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(TSynLog 1\.18\.743 FTS3 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << lines[3];

  const std::string entry = content.substr(headerEnd + 2);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      entry, m, std::regex(R"(\d{8} \d{6}(\d\d) info  Starting DovraVoucherPayment\r\n)")))
      << entry;
  EXPECT_LE(std::stoi(m[1]), 62) << "hundredths are milliseconds / 16";
}

TEST_F(SynLogFile, SecondRunAppendsSeparatorAndTaggedHeader) {
  for (const char* text : {"first run", "second run"}) {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.Add().Log(TSynLogInfo::sllInfo, text);
  }
  const std::string content = ReadFile(LogName());
  const size_t second = content.find("first run\r\n");
  ASSERT_NE(second, std::string::npos);
  const std::string appended = content.substr(second + 11);
  const std::vector<std::string> lines = Split(appended, "\r\n");
  ASSERT_EQ(lines.size(), 7u) << appended;  // separator, 4 header lines, entry, empty tail
  const std::string stamp = R"(\d{8} \d{8})";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(stamp + " rotat " + std::string(50, '='))))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamp + R"( rotat /opt/till/Till\.exe .*)")));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(stamp + R"( rotat Host=POS1 User=.*)")));
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(stamp + R"( rotat Environment variables=.*)")));
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(stamp + R"( rotat TSynLog 1\.18\.743 .*)")));
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(stamp + " info  second run"))) << lines[5];
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(std::count(appended.begin(), appended.end(), '\r'),
            std::count(appended.begin(), appended.end(), '\n'))
      << "no bare CR in an appended header";
}

TEST_F(SynLogFile, OverwriteAndPlainAppendActions) {
  for (TSynLogExistsAction action :
       {TSynLogExistsAction::acOverwrite, TSynLogExistsAction::acAppend}) {
    for (const char* text : {"entry-one-7c1", "entry-two-7c2"}) {
      TSynLogFamily family;
      ConfigureLikeModule(family, Dir());
      family.FileExistsAction = action;
      family.Add().Log(TSynLogInfo::sllInfo, text);
    }
    const std::string content = ReadFile(LogName());
    if (action == TSynLogExistsAction::acOverwrite) {
      EXPECT_EQ(content.find("entry-one-7c1"), std::string::npos);
      EXPECT_EQ(content.find("\r\r"), content.find(" info  entry-two-7c2\r\n") - 2 - 17)
          << "a fresh header, then the one entry";
    } else {
      EXPECT_NE(content.find(" info  entry-one-7c1\r\n"), std::string::npos);
      EXPECT_TRUE(std::regex_search(
          content, std::regex(R"(entry-one-7c1\r\n\d{8} \d{8} info  entry-two-7c2\r\n$)")))
          << "plain append adds no header";
    }
    std::filesystem::remove(LogName());
  }
}

TEST_F(SynLogFile, ArgumentsFillPercentSignsAndStayOnOneLine) {
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    TSynLog& log = family.Add();
    log.Log(TSynLogInfo::sllInfo, "[TDovraVoucherAPI.Evaluate] Response : %",
            {std::string("{\"a\":1,\r\n\t\"b\":2}")});
    log.Log(TSynLogInfo::sllInfo, "[TPaymentMethodDovraVoucher.Create] Got StoreID : %",
            {int32_t{-42}});
    log.Log(TSynLogInfo::sllInfo, "a=% b=% c=%", {"x", 7});
    log.Log(TSynLogInfo::sllInfo, "only %", {"one", "extra"});
    log.Log(TSynLogInfo::sllInfo, "zero %|", {std::string("before\0after\0", 13)});
    log.Log(TSynLogInfo::sllInfo, "plain\ttext\rwith\ncontrols");
    log.Log(TSynLogInfo::sllInfo, std::string_view("plain\0zero", 10));
    log.Log(TSynLogInfo::sllInfo, "big %", {int64_t{-9223372036854775807 - 1}});
  }
  const std::vector<std::string> lines = Split(EntriesAfterHeader(ReadFile(LogName())), "\r\n");
  ASSERT_EQ(lines.size(), 9u);
  std::vector<std::string> texts;
  for (const std::string& line : lines)
    if (!line.empty()) texts.push_back(line.substr(24));
  EXPECT_EQ(texts[0], "[TDovraVoucherAPI.Evaluate] Response : {\"a\":1,   \"b\":2}");
  EXPECT_EQ(texts[1], "[TPaymentMethodDovraVoucher.Create] Got StoreID : -42");
  EXPECT_EQ(texts[2], "a=x b=7 c=");
  EXPECT_EQ(texts[3], "only one");
  EXPECT_EQ(texts[4], "zero before?after?|");
  EXPECT_EQ(texts[5], "plain text with controls");
  EXPECT_EQ(texts[6], "plain?zero");
  EXPECT_EQ(texts[7], "big -9223372036854775808");
  EXPECT_EQ(ReadFile(LogName()).find('\0'), std::string::npos);
}

TEST_F(SynLogFile, LongEntriesCrossTheBufferWhole) {
  const std::string big(10000, 'x');
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.BufferSize = 4096;
    family.Add().Log(TSynLogInfo::sllInfo, "[big] Response : %", {big});
    family.Add().Log(TSynLogInfo::sllInfo, "after");
  }
  const std::vector<std::string> lines = Split(EntriesAfterHeader(ReadFile(LogName())), "\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(24), "[big] Response : " + big);
  EXPECT_EQ(lines[1].substr(24), "after");
}

TEST_F(SynLogFile, ArgumentTextIsBoundedAndTheEntrySaysHowMuchWasLeftOut) {
  const size_t max = ModLog::kMaxArgumentText;
  auto text = [](size_t n, char c) { return std::string(n, c); };
  const std::string over = text(max + 4464, 'x');
  struct Case {
    const char* what;
    std::function<void(TSynLog&)> write;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exactly the bound",
       [&](TSynLog& log) { log.Log(TSynLogInfo::sllInfo, "R : %", {text(max, 'a')}); },
       "R : " + text(max, 'a')},
      {"one byte over",
       [&](TSynLog& log) { log.Log(TSynLogInfo::sllInfo, "R : %", {text(max + 1, 'a')}); },
       "R : " + text(max, 'a') + "... (1 byte left out)"},
      {"a megabyte answer",
       [&](TSynLog& log) { log.Log(TSynLogInfo::sllInfo, "R : %", {text(1 << 20, 'm')}); },
       "R : " + text(max, 'm') + "... (983040 bytes left out)"},
      {"arguments share the bound",
       [&](TSynLog& log) {
         log.Log(TSynLogInfo::sllInfo, "% | % | %", {text(40960, 'a'), text(40960, 'b'), 7});
       },
       text(40960, 'a') + " | " + text(max - 40960, 'b') + " | 7... (16384 bytes left out)"},
      {"the format goes on after a cut argument",
       [&](TSynLog& log) { log.Log(TSynLogInfo::sllInfo, "R : % end", {over}); },
       "R : " + text(max, 'x') + " end... (4464 bytes left out)"},
      {"a character is not cut in two",
       [&](TSynLog& log) {
         log.Log(TSynLogInfo::sllInfo, "%", {text(max - 1, 'a') + "\xC3\xA9z"});
       },
       text(max - 1, 'a') + "... (3 bytes left out)"},
      {"a zero byte counts as the byte it stands for",
       [&](TSynLog& log) {
         log.Log(TSynLogInfo::sllInfo, "%", {text(10, 's') + '\0' + text(max, 'y')});
       },
       text(10, 's') + "?" + text(max - 11, 'y') + "... (11 bytes left out)"},
      {"a plain entry",
       [&](TSynLog& log) { log.Log(TSynLogInfo::sllInfo, std::string_view(over)); },
       text(max, 'x') + "... (4464 bytes left out)"},
      {"an exception's message",
       [&](TSynLog& log) {
         log.LogException(TSynLogInfo::sllException, "E", over, nullptr, nullptr, 0);
       },
       "E (\"" + text(max, 'x') + "\") at 000000000000... (4464 bytes left out)"},
  };
  for (const Case& c : cases) {
    {
      TSynLogFamily family;
      ConfigureLikeModule(family, Dir());
      family.FileExistsAction = TSynLogExistsAction::acOverwrite;
      c.write(family.Add());
    }
    std::string entries = EntriesAfterHeader(ReadFile(LogName()));
    ASSERT_TRUE(entries.ends_with("\r\n")) << c.what;
    entries.resize(entries.size() - 2);
    // Every entry's stamp and tag replaced by dashes, to compare the texts.
    for (size_t at = 0; at != std::string::npos; at = entries.find("\r\n", at)) {
      at += at == 0 ? 0 : 2;
      entries.replace(at, 24, 24, '-');
    }
    EXPECT_EQ(entries.substr(24), c.expected) << c.what;
  }
}

TEST_F(SynLogFile, LevelsFilterAndEnterLeaveComeAsAPair) {
  TSynLogFamily family;
  ConfigureLikeModule(family, Dir());
  family.SetLevel({TSynLogInfo::sllInfo, TSynLogInfo::sllEnter});
  EXPECT_TRUE(family.Level().Has(TSynLogInfo::sllLeave));
  family.SetLevel({TSynLogInfo::sllLeave});
  EXPECT_TRUE(family.Level().Has(TSynLogInfo::sllEnter));
  family.SetLevel({TSynLogInfo::sllInfo, TSynLogInfo::sllWarning});
  family.Add().Log(TSynLogInfo::sllDebug, "hidden");
  family.Add().Log(TSynLogInfo::sllWarning, "shown");
  family.Add().Log(TSynLogInfo::sllInfo, "too");
  family.Finish();
  const std::string entries = EntriesAfterHeader(ReadFile(LogName()));
  EXPECT_EQ(entries.find("hidden"), std::string::npos);
  EXPECT_TRUE(std::regex_match(
      entries, std::regex(R"(\d{8} \d{8} warn  shown\r\n\d{8} \d{8} info  too\r\n)")))
      << entries;
}

TEST_F(SynLogFile, BareCarriageReturnWhenCrLfIsOff) {
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.EndOfLineCRLF = false;
    family.Add().Log(TSynLogInfo::sllInfo, "a");
    family.Add().Log(TSynLogInfo::sllInfo, "b");
  }
  const std::string entries = EntriesAfterHeader(ReadFile(LogName()));
  EXPECT_TRUE(
      std::regex_match(entries, std::regex(R"(\d{8} \d{8} info  a\r\d{8} \d{8} info  b\r)")))
      << entries;
}

TEST_F(SynLogFile, SecretsInTheEnvironmentAreMasked) {
  ::setenv("DOVRA_TEST_API_KEY", "s3cr3t-key", 1);
  ::setenv("my_password", "pa55word", 1);
  ::setenv("Http_Auth_Header", "Basic abc", 1);
  ::setenv("DOVRA_TEST_PLAIN", "visible value", 1);
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.Add().Log(TSynLogInfo::sllInfo, "x");
  }
  ::unsetenv("DOVRA_TEST_API_KEY");
  ::unsetenv("my_password");
  ::unsetenv("Http_Auth_Header");
  ::unsetenv("DOVRA_TEST_PLAIN");
  const std::string content = ReadFile(LogName());
  const std::vector<std::string> lines = Split(content.substr(0, content.find("\r\r")), "\r");
  ASSERT_EQ(lines.size(), 4u);
  const std::string env = lines[2];
  for (const char* secret : {"s3cr3t", "pa55word", "Basic abc"})
    EXPECT_EQ(content.find(secret), std::string::npos) << secret;
  const std::vector<std::string> vars = Split(env.substr(22), "\t");
  auto has = [&vars](const std::string& v) {
    return std::find(vars.begin(), vars.end(), v) != vars.end();
  };
  EXPECT_TRUE(has("DOVRA_TEST_API_KEY=***"));
  EXPECT_TRUE(has("my_password=***"));
  EXPECT_TRUE(has("Http_Auth_Header=***"));
  EXPECT_TRUE(has("DOVRA_TEST_PLAIN=visible value"));
  EXPECT_NE(env.back(), '\t');
}

TEST(SynLogEnvironment, JoinsWithTabsSkipsEqualsEntriesAndMasksSecretNames) {
  const char* env[] = {"PATH=/bin",           "=C:=C:\\", "GITHUB_TOKEN=abc", "Secret_Thing=x=y",
                       "CREDENTIALS_FILE=/c", "PASSWD=p", "MONKEY=banana",    "NOVALUE",
                       "MULTI=a\tb\nc",       nullptr};
  EXPECT_EQ(SynLogEnvironmentText(env),
            "PATH=/bin\tGITHUB_TOKEN=***\tSecret_Thing=***\tCREDENTIALS_FILE=***\tPASSWD=***\t"
            "MONKEY=***\tNOVALUE\tMULTI=a b c");
  const char* none[] = {nullptr};
  EXPECT_EQ(SynLogEnvironmentText(none), "");
  EXPECT_FALSE(SynLogIsSecretName("HOME"));
  EXPECT_TRUE(SynLogIsSecretName("aws_secret_access"));
}

TEST(SynLogEnvironment, SecretNamesAndAddressPasswordsAreMasked) {
  struct Case {
    const char* entry;
    const char* logged;
  };
  const Case cases[] = {
      // A word of the name holds a marker, in any case; PAT only as a word of its own.
      {"PGPASSWORD=pw1", "PGPASSWORD=***"},
      {"MYSQL_PWD=pw2", "MYSQL_PWD=***"},
      {"DB_PASS=pw3", "DB_PASS=***"},
      {"BEARER=tok", "BEARER=***"},
      {"SESSION_COOKIE=c00kie", "SESSION_COOKIE=***"},
      {"GITHUB_PAT=ghp_1", "GITHUB_PAT=***"},
      {"pat=x", "pat=***"},
      {"SSH_PRIVATE_FILE=/k", "SSH_PRIVATE_FILE=***"},
      {"AWS_CREDS=c", "AWS_CREDS=***"},
      {"X_APIKEY=k", "X_APIKEY=***"},
      {"PATH=/usr/bin:/bin", "PATH=/usr/bin:/bin"},
      {"PATCH_LEVEL=3", "PATCH_LEVEL=3"},
      {"SPATIAL_DB=geo", "SPATIAL_DB=geo"},
      {"LANG=nl_NL.UTF-8", "LANG=nl_NL.UTF-8"},
      // The user info of an address in any other value.
      {"DATABASE_URL=postgres://app:secret@db/pos", "DATABASE_URL=postgres://app:***@db/pos"},
      {"https_proxy=http://user:secret@proxy", "https_proxy=http://user:***@proxy"},
      {"REPO=https://ghp_tok@example.net/x.git", "REPO=https://***@example.net/x.git"},
      {"MIRRORS=ftp://a:p@w@m1/ ftp://m2/?u=x@y sftp://b:q@m3",
       "MIRRORS=ftp://a:***@m1/ ftp://m2/?u=x@y sftp://b:***@m3"},
      {"HOME_PAGE=https://example.net/@team", "HOME_PAGE=https://example.net/@team"},
      {"NOTE=mail a@b, see ://", "NOTE=mail a@b, see ://"},
      // Names of credentials the markers above miss.
      {"SUPPORT_JWT=eyJhbGci", "SUPPORT_JWT=***"},
      {"BANK_OTP=123456", "BANK_OTP=***"},
      {"TERMINAL_PIN=0000", "TERMINAL_PIN=***"},
      {"RECEIPT_SIGNING=k", "RECEIPT_SIGNING=***"},
      {"STRIPE_SK=sk_live_1", "STRIPE_SK=***"},
      {"SLACK_HOOK=x", "SLACK_HOOK=***"},
      {"FOOTPRINT=3", "FOOTPRINT=3"},
      {"SHIPPING_ZONE=eu", "SHIPPING_ZONE=eu"},
      {"DESK_NUMBER=4", "DESK_NUMBER=4"},
      // Secrets inside a value: a connection string's password, a query's token, a path token.
      {"PGCONN=host=db password=s3cr3t user=till", "PGCONN=host=db password=*** user=till"},
      {"PGCONN2=host=db password='s3 cr3t'", "PGCONN2=host=db password='***'"},
      {"URL=https://h/?token=abc&page=2", "URL=https://h/?token=***&page=2"},
      {"URL2=https://h/x?page=2&api_key=abc", "URL2=https://h/x?page=2&api_key=***"},
      {"ALERTS=https://hooks.example/services/T0ABC/B0DEF/a1B2c3D4e5F6g7H8i9J0",
       "ALERTS=https://hooks.example/services/T0ABC/B0DEF/***"},
      {"CHAT=https://chat.example/api/x/123456789012345678/AbC-dEf_1234567890?wait=true",
       "CHAT=https://chat.example/api/x/123456789012345678/***?wait=true"},
      {"DOCS=https://example.net/guides/x86_64-linux-gnu", "DOCS=https://example.net/guides/***"},
      {"LIBS=/usr/lib/x86_64-linux-gnu", "LIBS=/usr/lib/x86_64-linux-gnu"},
      {"SITE=https://a1b2c3d4e5f6g7h8.example.net/", "SITE=https://a1b2c3d4e5f6g7h8.example.net/"},
  };
  for (const Case& c : cases) {
    const char* env[] = {c.entry, nullptr};
    EXPECT_EQ(SynLogEnvironmentText(env), c.logged) << c.entry;
  }
}

TEST_F(SynLogFile, EveryEntryReachesTheFileBeforeTheCallReturns) {
  TSynLogFamily family;
  ConfigureLikeModule(family, Dir());
  TSynLog& log = family.Add();
  for (int i = 0; i < 3; ++i) {
    log.Log(TSynLogInfo::sllInfo, "[TDovraVoucherAPI.Redeem] Response : %", {i});
    // Read through a descriptor of our own: what the operating system has, not our buffer.
    const int fd = ::open(LogName().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string bytes(1 << 16, '\0');
    const ssize_t n = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    ASSERT_GT(n, 0);
    bytes.resize(static_cast<size_t>(n));
    EXPECT_TRUE(bytes.ends_with("Response : " + std::to_string(i) + "\r\n")) << i;
  }
}

TEST_F(SynLogFile, BufferedModeHoldsEntriesUntilFlush) {
  TSynLogFamily family;
  ConfigureLikeModule(family, Dir());
  family.BufferedWrites = true;
  TSynLog& log = family.Add();
  log.Log(TSynLogInfo::sllInfo, "held back");
  EXPECT_EQ(ReadFile(LogName()).find("held back"), std::string::npos);
  log.Flush();
  EXPECT_NE(ReadFile(LogName()).find(" info  held back\r\n"), std::string::npos);
}

TEST_F(SynLogFile, UnwritableFolderDiscardsOutputWithoutFailing) {
  WriteFile(Dir() + "plain-file", "x");
  TSynLogFamily family;
  ConfigureLikeModule(family, Dir() + "plain-file/sub");
  const auto start = std::chrono::steady_clock::now();
  family.Add().Log(TSynLogInfo::sllInfo, "lost");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(family.Add().Discarding());
  EXPECT_EQ(family.Add().FileName(), "");
  // Three names, ten attempts each, 100 ms apart.
  EXPECT_GE(waited, std::chrono::milliseconds(2500));
  const auto again = std::chrono::steady_clock::now();
  family.Add().Log(TSynLogInfo::sllInfo, "lost too");
  EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50))
      << "a discarding log does not try again";
  family.Finish();
}

TEST_F(SynLogFile, FileHeldByAnotherWriterFallsBackToDashedName) {
  TSynLogFamily owner;
  ConfigureLikeModule(owner, Dir());
  owner.Add().Log(TSynLogInfo::sllInfo, "owner");
  TSynLogFamily second;
  ConfigureLikeModule(second, Dir());
  second.Add().Log(TSynLogInfo::sllInfo, "second");
  EXPECT_EQ(second.Add().FileName(), Dir() + "Till (POS1) DovraVoucherPayment.smd-.log");
  EXPECT_NE(ReadFile(Dir() + "Till (POS1) DovraVoucherPayment.smd-.log").find(" info  second\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(LogName()).find("second"), std::string::npos);
}

TEST_F(SynLogFile, TheFileIsKeptFromOthersAndNeverWrittenThroughALink) {
  const mode_t umask = ::umask(0);
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  const std::string victim = Dir() + "victim";
  WriteFile(victim, "not the log's");
  ::chmod(victim.c_str(), 0600);
  ASSERT_EQ(::symlink(victim.c_str(), LogName().c_str()), 0);
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.Add().Log(TSynLogInfo::sllInfo, "entry");
    EXPECT_EQ(family.Add().FileName(), Dir() + "Till (POS1) DovraVoucherPayment.smd-.log");
  }
  EXPECT_EQ(ReadFile(victim), "not the log's");
  EXPECT_EQ(mode(victim), 0600u);
  EXPECT_EQ(mode(Dir() + "Till (POS1) DovraVoucherPayment.smd-.log"), 0640u);

  // A log an earlier version left readable by everyone is narrowed when it is taken over.
  std::filesystem::remove(LogName());
  WriteFile(LogName(), "earlier entries\r\n");
  ::chmod(LogName().c_str(), 0666);
  {
    TSynLogFamily family;
    ConfigureLikeModule(family, Dir());
    family.Add().Log(TSynLogInfo::sllInfo, "entry");
  }
  EXPECT_EQ(mode(LogName()), 0640u);
  ::umask(umask);
}

TEST(SynLogFileName, BuiltFromExecutableComputerAndModule) {
  TSynLogFamily family;
  family.ExeFileName = "/usr/bin/sarn.till.bin";
  family.ComputerName = "POS 7";
  family.ModuleFileName = "/m/DovraVoucherPayment.smd";
  family.SetDestinationPath("/var/log/x");
  EXPECT_EQ(family.DestinationPath(), "/var/log/x/");
  EXPECT_EQ(family.BuildFileName(), "/var/log/x/sarn.till DovraVoucherPayment.smd.log");
  family.IncludeComputerNameInFileName = true;
  family.ExeFileName = "/usr/bin/sarn-till";
  EXPECT_EQ(family.BuildFileName(), "/var/log/x/sarn-till (POS 7) DovraVoucherPayment.smd.log");
  family.CustomFileName = "custom";
  family.DefaultExtension = ".txt";
  EXPECT_EQ(family.BuildFileName(), "/var/log/x/custom DovraVoucherPayment.smd.txt");
}

}  // namespace
