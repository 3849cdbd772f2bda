// sarn-till's command line as store IT uses it: what it refuses before doing anything (exit 2,
// saying what is wrong), which voucher service it says the module will use, its warning when the
// module cannot write its log, and the permissions of the files it creates.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "lib/version/DovraVersion.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Contains.h"
#include "tests/support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

class TillCommandLine : public TTestFolder {
 protected:
  TillCommandLine() : TTestFolder("dovra-till-cli") {}
  void SetUp() override {
    TTestFolder::SetUp();
    fs::create_directories(Path("module"));
    fs::copy_file(DOVRA_MODULE_PATH, Module());
  }
  std::string Module() const { return Path("module/DovraVoucherPayment.smd"); }

  // The till's output and error output together, and its exit code.
  int Till(const std::vector<std::string>& args, const std::vector<std::string>& env,
           std::string& output) {
    std::vector<std::string> all{"--module", Module(), "--db", Db.empty() ? Path("till.db") : Db};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen"};
    environment.insert(environment.end(), env.begin(), env.end());
    TChildProcess till;
    till.MergeErrors = true;
    std::string error;
    if (!till.Start(SARN_TILL_PROGRAM, all, environment, error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    return till.ReadAllAndWait(output, kChildWaitMs);
  }
  std::string Db;  // --db; empty: till.db in the test's folder
};

TEST_F(TillCommandLine, RefusesWhatIsWrongBeforeLoadingTheModule) {
  Write(Path("not.pem"), "no certificate here\n");
  Write(Path("empty.json"), "");
  Write(Path("array.json"), "[]");
  Write(Path("object.json"), "{}");
  Write(Path("total.json"), R"({"AfterDisc":62.5})");
  Write(Path("text.json"), R"({"AfterDisc":"62.5","LineItems":[]})");
  Write(Path("cut.json"), R"({"AfterDisc":62.5,"LineItems":[{"Code":"CAP-01")");
  Write(Path("words.json"), "this is no order");
  fs::create_directories(Path("folder.json"));
  const std::string order = DOVRA_SOURCE_DIR "/examples/order.json";
  const auto pay = [&](const std::string& file) {
    return std::vector<std::string>{"pay",     "--amount",  "62.50",  "--order",  file,
                                    "--popup", "--voucher", "SAVE15", "--mobile", "0612345678"};
  };
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"--ca-file", Path("none.pem"), "modules"},
       "the CA file " + Path("none.pem") + " cannot be used: No such file or directory"},
      {{"--ca-file", Path("folder.json"), "modules"},
       "the CA file " + Path("folder.json") + " is not a regular file"},
      {{"--ca-file", Path("not.pem"), "modules"},
       "the CA file " + Path("not.pem") + " holds no PEM certificate"},
      {{"--timeout-ms", "0", "modules"},
       "'0' is out of range: give a whole number of milliseconds from 1 to 2147483647"},
      {{"--timeout-ms", "-5", "modules"}, "'-5' is out of range"},
      {{"--db-busy-ms", "-1", "modules"},
       "'-1' is out of range: give a whole number of milliseconds from 0 to 2147483647 (about "
       "24 days)\n"},
      {{"--db-busy-ms", "1e400", "modules"}, "'1e400' is not a whole number of milliseconds"},
      {{"--base-url", "http://10.0.0.5/", "modules"}, "the address is not an https:// address"},
      {{"--base-url", "https://till:secret@vouchers.example/", "modules"},
       "the address carries user info"},
      {{"pay", "--amount", "62.50", "--popup"}, "--popup requires --order"},
      {pay(Path("missing.json")),
       "cannot read order document " + Path("missing.json") + ": there is no such file"},
      {pay(Path("folder.json")),
       "cannot read order document " + Path("folder.json") + ": Is a directory"},
      {pay(Path("empty.json")), "the order document " + Path("empty.json") + " is empty"},
      {pay(Path("array.json")), "is an array, not a JSON object"},
      {pay(Path("object.json")), "has no \"AfterDisc\" member (the order total)"},
      {pay(Path("total.json")), "has no \"LineItems\" member (the order lines)"},
      {pay(Path("text.json")), ": \"AfterDisc\" is a text, not a number"},
      {pay(Path("cut.json")), "is cut short: its JSON ends before it is complete"},
      {pay(Path("words.json")), Path("words.json") + " is not JSON"},
      {{"pay", "--amount", "123456789012345678901", "--order", order, "--popup"},
       "'123456789012345678901' is too large for an amount"},
      {{"pay", "--amount", "12.34567", "--order", order, "--popup"},
       "'12.34567' is not an amount (digits, at most four decimals)"},
      // CLI11's own errors, each with a code of its own once, share the usage code.
      {{"--no-such-option", "modules"}, "--no-such-option"},
      {{"pay", "--order", order}, "--amount is required"},
      {{"--store-id", "seven", "modules"}, "seven"},
      {{"override", "--invoice", "-1"}, "--invoice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::string output;
    EXPECT_EQ(Till(c.Args, {}, output), 2) << output;
    EXPECT_TRUE(Contains(output, c.Message)) << output;
    EXPECT_FALSE(Contains(output, "voucher service:")) << "the module was loaded";
  }
  EXPECT_FALSE(fs::exists(Path("till.db"))) << "nothing was done";
  std::string log;
  for (const auto& entry : fs::directory_iterator(Path("module")))
    if (entry.path().extension() == ".log") log = entry.path().string();
  EXPECT_EQ(log, "") << "the module was loaded";
}

// The first line says which service the module talks to, by the module's own rule, and the
// module's log line names the same address.
TEST_F(TillCommandLine, SaysWhichVoucherServiceTheModuleUses) {
  const std::string production = "https://vouchers.dovra.example/";
  const struct {
    const char* Name;
    std::vector<std::string> Options, Environment;
    std::string Service, Warning;
  } cases[] = {
      {"built in", {}, {}, production, ""},
      {"from DOVRA_BASE_URL",
       {},
       {"DOVRA_BASE_URL=https://vouchers-test.example.net/api"},
       "https://vouchers-test.example.net/api/",
       ""},
      {"DOVRA_BASE_URL refused",
       {},
       {"DOVRA_BASE_URL=http://10.0.0.5/"},
       "none",
       "sarn-till: warning: no voucher service is called: DOVRA_BASE_URL \"http://10.0.0.5/\" is "
       "not an https:// address"},
      {"--base-url over DOVRA_BASE_URL",
       {"--base-url", "https://127.0.0.1:4443/"},
       {"DOVRA_BASE_URL=https://vouchers-test.example.net/"},
       "https://127.0.0.1:4443/",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = c.Options;
    args.emplace_back("modules");
    std::string output;
    ASSERT_EQ(Till(args, c.Environment, output), 0) << output;
    std::string lines = output;
    if (!c.Warning.empty()) {
      const size_t at = lines.find(c.Warning + "\n");
      ASSERT_NE(at, std::string::npos) << output;
      lines.erase(at, c.Warning.size() + 1);
    }
    EXPECT_EQ(lines.rfind("voucher service: " + c.Service + "\nmodule: ", 0), 0u) << output;
  }
  // The module's own line of the last start names the address the till printed.
  std::string log;
  for (const auto& entry : fs::directory_iterator(Path("module")))
    if (entry.path().extension() == ".log") log = Read(entry.path().string());
  EXPECT_TRUE(Contains(log, "Voucher service : https://127.0.0.1:4443/ (DOVRA_BASE_URL)")) << log;

  // With no service in force a payment could only fail: none is begun, and the sale the till
  // opened before it loaded the module is closed as never booked.
  std::string output;
  ASSERT_EQ(Till({"upgrade"}, {}, output), 0) << output;
  EXPECT_EQ(Till({"pay", "--amount", "62.50", "--order", DOVRA_SOURCE_DIR "/examples/order.json",
                  "--popup", "--voucher", "SAVE15", "--mobile", "0612345678"},
                 {"DOVRA_BASE_URL=http://10.0.0.5/"}, output),
            1)
      << output;
  EXPECT_EQ(output, "database: " + Path("till.db") +
                        "\nsarn-till pay: no voucher service is called: DOVRA_BASE_URL "
                        "\"http://10.0.0.5/\" is not an https:// address; nothing was paid\n");
  ASSERT_EQ(Till({"transactions", "--json"}, {}, output), 0) << output;
  EXPECT_TRUE(Contains(output, "\"State\":\"not booked\"")) << output;
}

// A folder the till itself cannot write in, whoever runs the test: not writable for its owner,
// and immutable when that owner is root. Restored on the way out.
class TUnwritableFolder {
 public:
  explicit TUnwritableFolder(const std::string& path) : FPath(path) {
    ::chmod(FPath.c_str(), 0555);
    if (::geteuid() != 0) return;
    FFd = ::open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (FFd >= 0 && ::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      FImmutable = ::ioctl(FFd, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~TUnwritableFolder() {
    if (FImmutable) {
      int flags = 0;
      if (::ioctl(FFd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(FFd, FS_IOC_SETFLAGS, &flags);
      }
    }
    if (FFd >= 0) ::close(FFd);
    ::chmod(FPath.c_str(), 0755);
  }
  TUnwritableFolder(const TUnwritableFolder&) = delete;
  TUnwritableFolder& operator=(const TUnwritableFolder&) = delete;

  // Whether a file can be created in it after all (a file system that ignores both).
  bool Writable() const {
    const std::string probe = FPath + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }

 private:
  std::string FPath;
  int FFd = -1;
  bool FImmutable = false;
};

TEST_F(TillCommandLine, WarnsWhenTheModuleCannotWriteItsLog) {
  std::string output;
  {
    TUnwritableFolder folder(Path("module"));
    if (folder.Writable()) GTEST_SKIP() << "this file system lets every folder be written";
    ASSERT_EQ(Till({"modules"}, {}, output), 0) << output;
  }
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string expected = Path("module/sarn-till (") + host + ") DovraVoucherPayment.smd.log";
  EXPECT_TRUE(Contains(output, "sarn-till: warning: the module cannot write its log " + expected +
                                   ": the module's folder " + Path("module") + " is not writable"))
      << output;
  EXPECT_FALSE(fs::exists(expected));
  // Where the folder is writable, that very file is the module's log, and no warning comes.
  ASSERT_EQ(Till({"modules"}, {}, output), 0) << output;
  EXPECT_FALSE(Contains(output, "warning")) << output;
  EXPECT_TRUE(fs::is_regular_file(expected));
}

TEST_F(TillCommandLine, ItsDatabaseAndTraceAreForItsOwnerAndGroupOnly) {
  std::string output;
  const mode_t umask = ::umask(022);  // the usual one: it takes nothing from rw-r-----
  const int code = Till({"--sql-trace", Path("trace.jsonl"), "upgrade"}, {}, output);
  ::umask(umask);
  ASSERT_EQ(code, 0) << output;
  for (const char* file : {"till.db", "trace.jsonl"}) {
    struct stat info {};
    ASSERT_EQ(::stat(Path(file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0640u) << file;
  }
}

// --db is read strictly: only upgrade makes a database, only a file plainly meant as one, and a
// server connection written wrong is refused saying what looks wrong; nothing is made then.
TEST_F(TillCommandLine, ReadsTheDatabaseStrictly) {
  Write(Path("old.sqlite"), "");  // an empty file is an SQLite database
  const std::string order = DOVRA_SOURCE_DIR "/examples/order.json";
  const std::vector<std::string> pay{"pay",     "--amount",  "62.50",  "--order",  order,
                                     "--popup", "--voucher", "SAVE15", "--mobile", "0612345678"};
  const std::string missing =
      "no database at " + Path("till.db") + "; create it with sarn-till upgrade";
  const struct {
    std::string Db;
    std::vector<std::string> Command;
    int Exit;
    std::string Says;
  } cases[] = {
      {Path("till.db"), pay, 1, missing},
      {Path("till.db"), {"override", "--invoice", "1"}, 1, missing},
      {Path("till.db"), {"transactions"}, 1, missing},
      {Path("store"),
       {"upgrade"},
       2,
       "only for a name ending in .db or .sqlite (or with upgrade --create)"},
      {Path("none/till.db"), {"upgrade"}, 2, "the folder " + Path("none") + " does not exist"},
      {Path("old.sqlite"), pay, 1, "the module's tables are missing: run sarn-till upgrade first"},
      {"postgres:/till@dbhost/store",
       {"upgrade"},
       2,
       "'postgres:/' is not the start of a PostgreSQL connection"},
      {"postgresql:/till@dbhost:5432/store", pay, 2, "'postgresql:/' is not the start"},
      {"postgresq://till@dbhost/store", {"upgrade"}, 2, "'postgresq://' is not the start"},
      {"till:secret@dbhost/store",
       {"transactions"},
       2,
       "'till:***@dbhost' looks like USER@HOST without postgresql://"},
      {"host=dbhost dbnam=store", {"upgrade"}, 2, "invalid connection option \"dbnam\""},
      {"mysql://till@dbhost/store",
       {"upgrade"},
       2,
       "the scheme 'mysql://' is not one the till knows"},
      // pay says which database it writes to, a password in it masked (this server is not there).
      {"postgresql://till:secret@127.0.0.1:1/store", pay, 1,
       "database: postgresql://till:***@127.0.0.1:1/store\n"},
      // What upgrade makes: a file plainly meant as a database, or one asked for.
      {Path("new.db"), {"upgrade"}, 0, "database: " + Path("new.db") + "\n"},
      {Path("new.sqlite"), {"upgrade"}, 0, "upgrade done"},
      {Path("store"), {"upgrade", "--create"}, 0, "upgrade done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Db + " " + c.Command[0]);
    Db = c.Db;
    std::string output;
    EXPECT_EQ(Till(c.Command, {}, output), c.Exit) << output;
    EXPECT_TRUE(Contains(output, c.Says)) << output;
    EXPECT_FALSE(Contains(output, "secret")) << output;
    EXPECT_EQ(fs::exists(c.Db), c.Exit == 0 || c.Db.find(Path("old")) == 0) << c.Db;
  }
  for (const char* left : {"till.db", "none", "postgres:", "till:secret@dbhost"})
    EXPECT_FALSE(fs::exists(Path(left)) || fs::exists(left)) << left << " was made";
}

}  // namespace

// What a person types wrong is named with what was likely meant; durations take units; the
// till's options are taken after the command too; days are calendar days. Nothing is loaded or
// made for a line that is refused.
TEST_F(TillCommandLine, ForgivesTheWaysAPersonTypes) {
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } refused[] = {
      {{"reconcil"}, "sarn-till: unknown command 'reconcil': did you mean reconcile?"},
      {{"transactoins"}, "did you mean transactions?"},
      {{"voucher", "stauts", "--code", "X"}, "unknown command 'stauts': did you mean status?"},
      {{"pay", "--amout", "62.50"}, "sarn-till: unknown option '--amout': did you mean --amount?"},
      {{"--timeot-ms", "5", "modules"}, "did you mean --timeout-ms?"},
      {{"reconcile", "--older-then", "5m"}, "did you mean --older-than?"},
      {{"reconcile", "--older-than", "5x"}, "'5x' is not a duration: give whole seconds from 0"},
      {{"reconcile", "--older-than", "1500ms"}, "'1500ms' is not a whole number of seconds"},
      {{"reconcile", "--older-than", "11000d"}, "'11000d' is out of range"},
      {{"--timeout-ms", "0s", "modules"}, "'0s' is out of range"},
      {{"transactions", "--since", "2026-13-01"}, "'2026-13-01' is no day of the calendar"},
      {{"transactions", "--until", "10.12.2026"}, "'10.12.2026' is not a day: write it YYYY-MM-DD"},
      {{"transactions", "--since", "2026-12-10", "--until", "2026-12-09"},
       "--until 2026-12-09 is before --since 2026-12-10"},
      {{"report", "--day", "2025-02-29"}, "'2025-02-29' is no day of the calendar"},
      {{"report"}, "--day is required"},
      {{"report", "--day", "2026-12-10", "--json", "--csv"}, "--json excludes --csv"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    std::string output;
    EXPECT_EQ(Till(c.Args, {}, output), 2) << output;
    EXPECT_TRUE(Contains(output, c.Message)) << output;
    EXPECT_FALSE(Contains(output, "voucher service:")) << "the module was loaded";
  }
  // A name nothing is near to gets no guess.
  std::string output;
  EXPECT_EQ(Till({"frobnicate"}, {}, output), 2);
  EXPECT_FALSE(Contains(output, "did you mean")) << output;
  EXPECT_FALSE(fs::exists(Path("till.db"))) << "nothing was done";

  // Taken: the till's options after the command, durations with units, in the environment.
  const struct {
    std::vector<std::string> Args, Environment;
  } taken[] = {
      {{"modules", "--timeout-ms", "4s", "--store-id", "3"}, {}},
      {{"modules", "--till-id", "2", "--ca-file", DOVRA_SOURCE_DIR "/tests/e2e/host/none.pem"},
       {"SARN_TILL_CA_FILE=/does/not/matter"}},
      {{"modules"}, {"SARN_TILL_TIMEOUT_MS=2m", "SARN_TILL_STORE_ID=7"}},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    const int code = Till(c.Args, c.Environment, output);
    if (c.Args.size() > 3 && c.Args[3] == "--ca-file") {
      // Given after the command, the option is the till's: its check runs and wins over the
      // environment's.
      EXPECT_EQ(code, 2) << output;
      EXPECT_TRUE(Contains(output, "none.pem cannot be used")) << output;
      continue;
    }
    EXPECT_EQ(code, 0) << output;
    EXPECT_TRUE(Contains(output, "module version: " + std::string(kDovraVersion))) << output;
  }
  // An environment value is checked as the option is.
  EXPECT_EQ(Till({"modules"}, {"SARN_TILL_TIMEOUT_MS=soon"}, output), 2) << output;
  EXPECT_TRUE(Contains(output, "'soon' is not a whole number of milliseconds")) << output;
}

// Every program names the project's version and exits 0, loading nothing.
TEST_F(TillCommandLine, NamesItsVersion) {
  std::string output;
  EXPECT_EQ(Till({"--version"}, {}, output), 0);
  EXPECT_EQ(output, std::string("sarn-till ") + kDovraVersion + "\n");
  TChildProcess sandbox;
  sandbox.MergeErrors = true;
  std::string error;
  ASSERT_TRUE(sandbox.Start(DOVRA_SANDBOX_PROGRAM, {"--version"}, {}, error)) << error;
  EXPECT_EQ(sandbox.ReadAllAndWait(output, kChildWaitMs), 0);
  EXPECT_EQ(output, std::string("dovra-sandbox ") + kDovraVersion + "\n");
}
