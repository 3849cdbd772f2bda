// The till's DB script service on a real PostgreSQL server (the throw-away one ./run test
// starts; a server of the test's own where it is stopped and restarted): the module's statements
// and schema scripts, hostile texts, two tills at once, a held lock, a server gone and back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "host/contract/DatabaseConnection.h"
#include "host/db/postgres/TPostgresEngine.h"
#include "host/db/sql/SqlText.h"
#include "lib/json/clsJSONDocument.h"
#include "module/payment/DovraStatements.h"
#include "module/schema/implDatabaseChangesDovra.h"
#include "tests/support/Contains.h"
#include "tests/support/DBTestSupport.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/SalesTableCases.h"
#include "tests/support/TestFolder.h"

namespace {

const std::string& S1 = ActivityInsertStatement();
const std::string& S2 = TransactionInsertStatement();
const std::string& S3 = PaymentUpdateStatement();
const std::string& S4 = InvoiceLinkStatement();
const std::string& S5 = InvoiceRowsStatement();

class PostgresDBScriptTest : public TTestFolder {
 protected:
  PostgresDBScriptTest() : TTestFolder("pg-dbscript") {}

  void SetUp() override {
    TTestFolder::SetUp();
    std::string error;
    const std::string server = TestPostgresServer(error);
    ASSERT_FALSE(server.empty()) << error;
    ASSERT_TRUE(Database.Create(server, error)) << error;
  }

  TIntfPtr<TDBScript> Service(int32_t busyMs = 5000, const std::string& trace = "",
                              const std::string& connection = "") {
    return NewDBScript({connection.empty() ? Database.Connection() : connection, busyMs, trace});
  }
  static void CreateTables(IDBScript* db) {
    ASSERT_EQ(db->Execute("%s", {DovraTransactionTableScript()}), 0);
    ASSERT_EQ(db->Execute("%s", {DovraLogTableScript()}), 0);
  }
  static std::string Value(IDBScript* db, const std::string& query) {
    std::string value = "(no row)";
    db->QueryValue(query, "V", value);
    return value;
  }
  // sarn-till on this database; its exit code, its output in output.
  int Till(const std::string& args, std::string& output) const {
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen " SARN_TILL_PROGRAM) +
                                " --db '" + Database.Connection() + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    output.clear();
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Sets the database's defaults for new sessions (as ALTER DATABASE ... SET name = value).
  void DatabaseDefault(const std::string& name, const std::string& value) {
    TPostgresSession admin(Database.Connection());
    std::string error;
    ASSERT_TRUE(admin.Exec("DO $$ BEGIN EXECUTE format('ALTER DATABASE %I SET " + name +
                               " = %L', current_database(), '" + value + "'); END $$",
                           error))
        << error;
  }
  // Polls the session until the query gives a value; empty after five seconds.
  static std::string Awaited(TPostgresSession& session, const std::string& query) {
    std::string error, value;
    for (int i = 0; i < 500 && value.empty(); ++i) {
      value = session.Value(query, error);
      if (value.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return value;
  }

  TPostgresDatabase Database;
};

TEST_F(PostgresDBScriptTest, ModuleStatementsWriteTheirRowsAndTheTraceShowsWhatWasSent) {
  const std::string trace = Path("trace.jsonl");
  TIntfPtr<TDBScript> db = Service(5000, trace);
  CreateTables(db.Get());
  std::string id, rows;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));
  EXPECT_EQ(id, "1");
  EXPECT_EQ(db->Execute(S3, {QuotedSQLText("R-1"), QuotedSQLText("{\"DiscountAmount\":12.5}"),
                             TCurrency{125000}, int32_t{1}}),
            1);
  EXPECT_EQ(db->Execute(S4, {int32_t{1001}, int32_t{1}}), 1);
  ASSERT_TRUE(db->QueryJSON(S5, {int32_t{1001}}, rows));
  EXPECT_EQ(rows, "[{\"ID\":1,\"VoucherReference\":\"R-1\"}]");
  ASSERT_TRUE(
      db->QueryJSON("SELECT Amount, RedeemJSON, InvoiceNum FROM DovraTransactions", {}, rows));
  EXPECT_EQ(rows,
            "[{\"Amount\":12.5,\"RedeemJSON\":\"{\\\"DiscountAmount\\\":12.5}\",\"InvoiceNum\":"
            "1001}]");

  std::istringstream lines(Read(trace));
  std::vector<TJSONValue> calls;
  for (std::string line; std::getline(lines, line);) calls.push_back(ParseJSONDocument(line));
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[2].Get("sql").AsText(), S2) << "the SQL Server text as the module sent it";
  EXPECT_EQ(calls[2].Get("sent").AsText(),
            "INSERT INTO \"DovraTransactions\" ( \"Timestamp_Created\" ) VALUES ( "
            "clock_timestamp()::timestamp(3) ) RETURNING CAST(\"ID\" AS integer) AS \"ID\"");
  EXPECT_EQ(calls[2].Get("value").AsText(), "1");
  EXPECT_EQ(calls[3].Get("changed").ToInteger(), 1);
}

TEST_F(PostgresDBScriptTest, HostileTextsComeBackExactlyAndBadUtf8IsReplaced) {
  TIntfPtr<TDBScript> db = Service();
  CreateTables(db.Get());
  const std::string texts[] = {"O'Brien",
                               "back\\slash\\",
                               "\\'; DROP TABLE x; --",
                               "tab\tline\r\nend",
                               "caf\xC3\xA9 \xE2\x82\xAC",
                               "%s %d %f %%",
                               "[ID] GETDATE()",
                               ""};
  int32_t row = 0;
  for (const std::string& text : texts) {
    ++row;
    ASSERT_EQ(db->Execute(S1, {QuotedSQLText("2024/05/01 10:00:00"), QuotedSQLText("INFO"),
                               QuotedSQLText(text)}),
              1)
        << text;
    std::string value = "(none)";
    ASSERT_TRUE(db->QueryValue(
        "SELECT [Message] AS [V] FROM [DovraLog] WHERE [ID] = " + std::to_string(row), "V", value));
    EXPECT_EQ(value, text);
  }
  // Bytes that are not UTF-8 (a service's stray bytes) no longer fail the call: each is
  // replaced, as on SQLite, and the row is written.
  EXPECT_EQ(db->Execute(S1, {QuotedSQLText("2024/05/01 10:00:00"), QuotedSQLText("INFO"),
                             QuotedSQLText("\xC3\x28")}),
            1);
  EXPECT_EQ(Value(db.Get(), "SELECT [Message] AS [V] FROM [DovraLog] WHERE [ID] = 9"),
            "\xEF\xBF\xBD(");
  EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS [V] FROM [DovraLog]"), "9");
}

TEST_F(PostgresDBScriptTest, EveryConnectionReadsBackItsOwnNewRow) {
  TIntfPtr<TDBScript> a = Service(), b = Service();
  CreateTables(a.Get());
  std::vector<std::string> ids[2];
  const std::vector<std::string> all = InsertAtOnce(a.Get(), b.Get(), 100, ids);
  EXPECT_EQ(ids[0].size() + ids[1].size(), 200u);
  EXPECT_EQ(all.size(), 200u) << "no ID handed to two callers";
  EXPECT_EQ(Value(a.Get(), "SELECT COUNT(*) AS V FROM DovraTransactions"), "200");
}

TEST_F(PostgresDBScriptTest, EachSaleTellsInOneCallWhetherItsTableIsMissingOlderOrUpToDate) {
  std::string error;
  const std::string server = TestPostgresServer(error);
  std::vector<std::unique_ptr<TPostgresDatabase>> databases;
  CheckSalesTableCases([&] {
    TPostgresDatabase& database = *databases.emplace_back(std::make_unique<TPostgresDatabase>());
    EXPECT_TRUE(database.Create(server, error)) << error;
    return Service(5000, "", database.Connection());
  });
}

TEST_F(PostgresDBScriptTest, TwoTillsUpgradingAtOnceMakeEachTableAndRightOnce) {
  std::string outputs[2];
  int exits[2] = {-1, -1};
  {
    std::thread first([&] { exits[0] = Till("upgrade", outputs[0]); });
    std::thread second([&] { exits[1] = Till("upgrade", outputs[1]); });
    first.join();
    second.join();
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(exits[i], 0) << outputs[i];
  }
  TIntfPtr<TDBScript> db = Service();
  std::vector<std::string> tables;
  ASSERT_TRUE(db->Tables(tables));
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "DovraLog", "DovraTransactions", "SarnActionCodeLinks", "SarnActionCodes",
                        "SarnDatabase", "SarnGiveBacks", "SarnSales", "SarnSchemaScripts"}));
  EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS V FROM SarnActionCodes"), "2");
  EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS V FROM SarnActionCodeLinks"), "2");
  EXPECT_EQ(Value(db.Get(), "SELECT SUM(Runs) AS V FROM SarnSchemaScripts"), "4");
  std::string out;
  EXPECT_EQ(Till("upgrade", out), 0) << out;
  EXPECT_TRUE(Contains(out, "2 of 2 script(s) run, 0 table(s) created, 0 right(s)")) << out;
  EXPECT_EQ(Till("transactions", out), 0) << out;
  EXPECT_TRUE(Contains(out, "DovraTransactions: 0 row(s)\nID  Timestamp_Created")) << out;
}

TEST_F(PostgresDBScriptTest, ATableCreatedFromManyConnectionsAtOnceIsMadeOnceAndNoneFails) {
  constexpr int kConnections = 6, kRounds = 8;
  std::vector<TIntfPtr<TDBScript>> services;
  for (int i = 0; i < kConnections; ++i) services.push_back(Service());
  for (int round = 0; round < kRounds; ++round) {
    const std::string table = "T" + std::to_string(round);
    const std::string script = "IF OBJECT_ID( '" + table + "', 'U' ) IS NULL CREATE TABLE [" +
                               table + "] ( [ID] INT NOT NULL IDENTITY(1,1) PRIMARY KEY )";
    for (TIntfPtr<TDBScript>& db : services) db->TableExists(table);  // every one connected
    std::atomic<int> ready{0}, failed{0};
    std::vector<std::thread> threads;
    for (TIntfPtr<TDBScript>& db : services)
      threads.emplace_back([&, service = db.Get()] {
        for (++ready; ready < kConnections;) std::this_thread::yield();
        if (service->Execute("%s", {script}) != 0) ++failed;
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0) << table;
  }
}

// The statements of a call are sent one by one: a failure names the statement the server ran
// it as, takes back the ones before it, and leaves the connection ready for the next call.
TEST_F(PostgresDBScriptTest, AFailingStatementIsNamedAndTakesBackTheWholeCall) {
  TIntfPtr<TDBScript> db = Service();
  ASSERT_EQ(db->Execute("CREATE TABLE [K] ( [V] INT )", {}), 0);
  const std::string first = "INSERT INTO [K] ( [V] ) VALUES ( 1 ); ";
  struct TCase {
    std::string Sql;
    std::string Error;  // exactly
  };
  const TCase cases[] = {
      {first + "INSERT INTO [Missing] ( [V] ) VALUES ( 2 )",
       "statement 2: relation \"Missing\" does not exist (SQLSTATE 42P01)"},
      {first + "; -- a note\n; /* one more */ ; SELECT 1/0 AS [V]",
       "statement 2: division by zero (SQLSTATE 22012)"},
      {first + "UPDATE [K] SET [V] = 'x;y'; INSERT INTO [K] ( [V] ) VALUES ( 3 )",
       "statement 2: invalid input syntax for type integer: \"x;y\" (SQLSTATE 22P02)"},
      {"INSERT INTO [K] ( [V] ) VALUES ( 'z' ); " + first,
       "invalid input syntax for type integer: \"z\" (SQLSTATE 22P02)"},
  };
  for (const TCase& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(db->Execute(c.Sql, {}), -1) << c.Sql;
    testing::internal::GetCapturedStderr();
    std::string error;
    db->LastError(error);  // after the call's text, quoted
    EXPECT_EQ(error.substr(error.rfind("\": ") + 3), c.Error) << c.Sql;
    EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS [V] FROM [K]"), "0") << c.Sql;
  }
  EXPECT_EQ(db->Execute(first + first, {}), 2);
  EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS [V] FROM [K]"), "2");
}

TEST_F(PostgresDBScriptTest, TheTableListIsTheStandardViewsBaseTablesOfTheSchema) {
  TPostgresSession admin(Database.Connection());
  std::string error;
  ASSERT_TRUE(
      admin.Exec("CREATE TABLE \"Mixed Case\" (v int); CREATE TABLE lower_one (v int); "
                 "CREATE TABLE \"Parted\" (v int) PARTITION BY RANGE (v); "
                 "CREATE TABLE \"Part1\" PARTITION OF \"Parted\" FOR VALUES FROM (0) TO (9); "
                 "CREATE VIEW \"AView\" AS SELECT 1 AS v; CREATE SEQUENCE \"ASeq\"; "
                 "CREATE SCHEMA other; CREATE TABLE other.\"Elsewhere\" (v int)",
                 error))
      << error;
  const std::string standard = admin.Value(
      "SELECT string_agg(table_name, '|' ORDER BY table_name) FROM information_schema.tables "
      "WHERE table_schema = current_schema() AND table_type = 'BASE TABLE'",
      error);
  ASSERT_EQ(standard, "Mixed Case|Part1|Parted|lower_one") << error;
  TIntfPtr<TDBScript> db = Service();
  std::vector<std::string> tables;
  ASSERT_TRUE(db->Tables(tables));
  std::string listed;
  for (const std::string& table : tables) listed += (listed.empty() ? "" : "|") + table;
  EXPECT_EQ(listed, standard);
  EXPECT_TRUE(db->TableExists("mixed case"));
  EXPECT_FALSE(db->TableExists("AView"));
}

TEST_F(PostgresDBScriptTest, CommandsTheSessionNoLongerHoldsArePreparedAnewOnANewConnection) {
  TDBEnginePtr engine = NewPostgresEngine({Database.Connection(), 5000});
  ASSERT_EQ(engine->Run("CREATE TABLE \"K\" (\"V\" integer)", true, nullptr).Error, "");
  // As a pooler handing the till another server session would leave it.
  ASSERT_EQ(engine->Run("DEALLOCATE sarn_begin", false, nullptr).Error, "");
  const TDBRun run = engine->Run("INSERT INTO \"K\" VALUES (1)", true, nullptr);
  EXPECT_EQ(run.Error, "");
  EXPECT_EQ(run.Changed, 1);
  TPostgresSession admin(Database.Connection());
  std::string error;
  EXPECT_EQ(admin.Value("SELECT COUNT(*) FROM \"K\"", error), "1") << error;
}

// A read of one statement sees one snapshot at either level and runs at the lighter one; a read
// of several statements, and every write, stays serializable; a read stays read-only.
TEST_F(PostgresDBScriptTest, AReadOfOneStatementRunsReadCommittedAndStaysReadOnly) {
  TDBEnginePtr engine = NewPostgresEngine({Database.Connection(), 5000});
  ASSERT_EQ(engine->Run("CREATE TABLE \"K\" (\"V\" integer)", true, nullptr).Error, "");
  struct TLevels final : TDBSink {
    bool Wants(const std::vector<std::string>&) override { return true; }
    void Row(std::vector<TDBCell>& cells) override {
      Seen += (Seen.empty() ? "" : "|") + cells.at(0).Text;
    }
    std::string Seen;
  };
  const std::string level = "SELECT current_setting('transaction_isolation')";
  struct TCase {
    std::string Sent;
    bool Write;
    const char* Seen;
    const char* Error;
  };
  const TCase cases[] = {
      {level, false, "read committed", ""},
      {level + "; " + level, false, "serializable|serializable", ""},
      {level, true, "serializable", ""},
      {"INSERT INTO \"K\" VALUES (1) RETURNING current_setting('transaction_isolation')", true,
       "serializable", ""},
      {"INSERT INTO \"K\" VALUES (2)", false, "", "read-only transaction"},
  };
  for (const TCase& c : cases) {
    TLevels sink;
    const TDBRun run = engine->Run(c.Sent, c.Write, &sink);
    EXPECT_EQ(sink.Seen, c.Seen) << c.Sent;
    if (*c.Error)
      EXPECT_TRUE(Contains(run.Error, c.Error)) << c.Sent << " gave: " << run.Error;
    else
      EXPECT_EQ(run.Error, "") << c.Sent;
  }
  TPostgresSession admin(Database.Connection());
  std::string error;
  EXPECT_EQ(admin.Value("SELECT COUNT(*) FROM \"K\"", error), "1") << error;
}

TEST_F(PostgresDBScriptTest, ASerializationFailureIsRunAgainWithinTheBusyTime) {
  TIntfPtr<TDBScript> db = Service(3000);
  ASSERT_EQ(db->Execute("CREATE TABLE [K] ( [ID] INT PRIMARY KEY, [A] INT, [B] INT ); "
                        "INSERT INTO [K] VALUES ( 1, 0, 0 ), ( 2, 0, 0 ); "
                        "CREATE TABLE [L] ( [ID] INT PRIMARY KEY, [X] INT ); "
                        "INSERT INTO [L] VALUES ( 1, 0 )",
                        {}),
            3);
  // One session reads row 1 and writes row 2; the call reads row 2 and writes row 1, then waits
  // for a row a third session holds. The first session commits meanwhile, so the call's first
  // run cannot commit; its second, once the row is free, sees the committed row 2.
  TPostgresSession reader(Database.Connection()), holder(Database.Connection());
  std::string error;
  ASSERT_TRUE(holder.Exec("BEGIN; SELECT * FROM \"L\" FOR UPDATE", error)) << error;
  ASSERT_TRUE(
      reader.Exec("BEGIN ISOLATION LEVEL SERIALIZABLE; SELECT \"A\" FROM \"K\" WHERE "
                  "\"ID\" = 1; UPDATE \"K\" SET \"B\" = 1 WHERE \"ID\" = 2",
                  error))
      << error;
  std::string value = "(none)";
  bool answered = false;
  testing::internal::CaptureStderr();
  std::thread call([&] {
    answered = db->QueryValue(
        "SELECT [B] AS [V] FROM [K] WHERE [ID] = 2; UPDATE [K] SET [A] = 1 WHERE [ID] = 1; "
        "UPDATE [L] SET [X] = 1 WHERE [ID] = 1",
        "V", value);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(reader.Exec("COMMIT", error)) << error;
  EXPECT_TRUE(holder.Exec("ROLLBACK", error)) << error;
  call.join();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answered) << said;
  EXPECT_EQ(value, "1") << "the second run reads what the other session committed";
  EXPECT_EQ(Value(db.Get(), "SELECT [A] AS [V] FROM [K] WHERE [ID] = 1"), "1") << said;
}

TEST_F(PostgresDBScriptTest, ADeadlockIsRunAgainWithinTheBusyTime) {
  TIntfPtr<TDBScript> db = Service(5000);
  ASSERT_EQ(db->Execute("CREATE TABLE [K] ( [ID] INT PRIMARY KEY, [A] INT ); "
                        "INSERT INTO [K] VALUES ( 1, 0 ), ( 2, 0 )",
                        {}),
            2);
  // The other session takes row 1; the call takes row 2 and waits for row 1; the other session
  // then asks for row 2. The call's session looks for deadlocks first (1 s against 30 s), so the
  // server ends the call's transaction, and the other session gets row 2 only because of that.
  TPostgresSession other(Database.Connection());
  std::string error;
  ASSERT_TRUE(
      other.Exec("SET deadlock_timeout = '30s'; BEGIN; "
                 "UPDATE \"K\" SET \"A\" = 1 WHERE \"ID\" = 1",
                 error))
      << error;
  int32_t changed = 0;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  std::thread call([&] {
    changed = db->Execute(
        "UPDATE [K] SET [A] = 2 WHERE [ID] = 2; UPDATE [K] SET [A] = 2 WHERE [ID] = 1", {});
  });
  TPostgresSession watcher(Database.Connection());
  EXPECT_FALSE(Awaited(watcher,
                       "SELECT pid FROM pg_locks WHERE NOT granted AND pid IN (SELECT pid FROM "
                       "pg_stat_activity WHERE datname = current_database())")
                   .empty())
      << "the call waits for row 1";
  EXPECT_TRUE(other.Exec("UPDATE \"K\" SET \"A\" = 1 WHERE \"ID\" = 2", error)) << error;
  EXPECT_TRUE(other.Exec("COMMIT", error)) << error;
  call.join();
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(changed, 2) << said;
  EXPECT_LT(took, std::chrono::milliseconds(5000));
  EXPECT_EQ(Value(db.Get(), "SELECT SUM([A]) AS [V] FROM [K]"), "4")
      << "the call ran after the other";
}

TEST_F(PostgresDBScriptTest, ARowLockedLongerThanTheBusyTimeFailsTheCall) {
  TIntfPtr<TDBScript> db = Service(300);
  CreateTables(db.Get());
  std::string id;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));
  TPostgresSession other(Database.Connection());
  std::string error;
  ASSERT_TRUE(other.Exec("BEGIN; SELECT * FROM \"DovraTransactions\" FOR UPDATE", error)) << error;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db->Execute(S4, {int32_t{7}, int32_t{1}}), -1);
  const auto waited = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStderr();
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
  db->LastError(error);
  EXPECT_TRUE(Contains(error, "55P03")) << error;
  ASSERT_TRUE(other.Exec("ROLLBACK", error)) << error;
  EXPECT_EQ(db->Execute(S4, {int32_t{7}, int32_t{1}}), 1);
}

TEST_F(PostgresDBScriptTest, AServerGoneFailsEachCallAndOneBackIsUsedAgain) {
  TPostgresServer server;
  std::string error;
  ASSERT_TRUE(server.Create(error)) << error;
  TPostgresDatabase database;
  ASSERT_TRUE(database.Create(server.Connection(), error)) << error;
  TIntfPtr<TDBScript> db = Service(2000, "", database.Connection());
  CreateTables(db.Get());
  std::string id;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));

  // Restarted between two calls: the next call opens the connection anew and runs once.
  ASSERT_TRUE(server.Stop(error)) << error;
  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));
  EXPECT_EQ(id, "2");

  ASSERT_TRUE(server.Stop(error)) << error;
  testing::internal::CaptureStderr();
  id = "untouched";
  EXPECT_FALSE(db->QueryValue(S2, "ID", id));
  EXPECT_EQ(id, "untouched");
  EXPECT_EQ(db->Execute(S4, {int32_t{1}, int32_t{1}}), -1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Contains(said, "sarn-till: database: QueryValue")) << said;
  EXPECT_TRUE(Contains(said, "sarn-till: database: Execute")) << said;
  db->LastError(error);
  EXPECT_TRUE(Contains(error, "cannot connect to host=")) << error;

  ASSERT_TRUE(server.Start(error)) << error;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));
  EXPECT_EQ(id, "3") << "nothing was written while the server was gone";
}

// COMMIT waits for a synchronous standby that does not exist; the call's backend is then ended
// (the commit stands, its answer is lost), or the whole server stopped (nothing can be asked).
TEST_F(PostgresDBScriptTest, ACommitWhoseAnswerIsLostIsAskedAfterAndNeverRunAgain) {
  TPostgresServer server;
  std::string error;
  ASSERT_TRUE(server.Create(error)) << error;
  TPostgresDatabase database;
  ASSERT_TRUE(database.Create(server.Connection(), error)) << error;
  const std::string trace = Path("trace.jsonl");
  TIntfPtr<TDBScript> db = Service(1000, trace, database.Connection());
  CreateTables(db.Get());
  TPostgresSession admin(server.Connection());
  auto standby = [&](const char* names) {
    std::string why;
    EXPECT_TRUE(admin.Exec(
        std::string("ALTER SYSTEM SET synchronous_standby_names = '") + names + "'", why))
        << why;
    EXPECT_TRUE(admin.Exec("SELECT pg_reload_conf()", why)) << why;
    // The till's own backend takes the new setting when its signal comes, which may be after
    // its next call: that call would not wait.
    for (int i = 0; i < 500 && Value(db.Get(),
                                     "SELECT [setting] AS [V] FROM [pg_settings] WHERE [name] "
                                     "= 'synchronous_standby_names'") != names;
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A commit waits only once the checkpointer, which takes the signal too, has published
    // that a standby is named; on a loaded machine that can come later than the backend's.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  };
  const std::string waiting = "SELECT pid FROM pg_stat_activity WHERE wait_event = 'SyncRep'";

  standby("nowhere");
  std::string id = "(none)";
  bool answered = false;
  testing::internal::CaptureStderr();
  std::thread call([&] { answered = db->QueryValue(S2, "ID", id); });
  const std::string pid = Awaited(admin, waiting);
  EXPECT_FALSE(pid.empty()) << "the commit waits for the standby";
  if (!pid.empty()) {
    EXPECT_TRUE(admin.Exec("SELECT pg_terminate_backend(" + pid + ")", error)) << error;
  }
  call.join();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answered) << said;
  EXPECT_EQ(id, "1");
  EXPECT_TRUE(Contains(Read(trace), "transaction") && Contains(Read(trace), "committed\""))
      << Read(trace);

  // The server stopped while the commit waits: nothing can tell the outcome.
  testing::internal::CaptureStderr();
  std::thread lost([&] { answered = db->QueryValue(S2, "ID", id); });
  EXPECT_FALSE(Awaited(admin, waiting).empty());
  EXPECT_TRUE(server.Stop(error)) << error;
  lost.join();
  said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(Contains(said, "the outcome is unknown")) << said;
  EXPECT_TRUE(Contains(Read(trace), "\"outcome\":\"unknown\"")) << Read(trace);
  ASSERT_TRUE(server.Start(error)) << error;
  TPostgresSession restarted(server.Connection());
  EXPECT_TRUE(restarted.Exec("ALTER SYSTEM RESET synchronous_standby_names", error)) << error;
  EXPECT_TRUE(restarted.Exec("SELECT pg_reload_conf()", error)) << error;
  EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS [V] FROM [DovraTransactions]"), "2")
      << "each insert stands once: none was run again";
}

// The server's backend is ended while the COMMIT runs a deferred check (asleep in its first run
// only: a sequence does not roll back). The transaction is rolled back, the server says so when
// asked, and the call runs again on a new connection: its row stands once, and it is the row
// whose ID the call handed over.
TEST_F(PostgresDBScriptTest, ACommitTheServerRolledBackIsRunAgainAndItsRowStandsOnce) {
  const std::string trace = Path("trace.jsonl");
  TIntfPtr<TDBScript> db = Service(5000, trace);
  CreateTables(db.Get());
  TPostgresSession admin(Database.Connection());
  std::string error;
  ASSERT_TRUE(admin.Exec(
      "CREATE SEQUENCE commits; "
      "CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
      "nextval('commits') = 1 THEN PERFORM pg_sleep(30); END IF; RETURN NULL; END $$; "
      "CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON \"DovraTransactions\" DEFERRABLE "
      "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION slow_commit()",
      error))
      << error;
  std::string id = "(none)";
  bool answered = false;
  testing::internal::CaptureStderr();
  std::thread call([&] { answered = db->QueryValue(S2, "ID", id); });
  const std::string pid = Awaited(admin,
                                  "SELECT pid FROM pg_stat_activity WHERE datname = "
                                  "current_database() AND wait_event = 'PgSleep'");
  EXPECT_FALSE(pid.empty()) << "the commit runs the deferred trigger";
  if (!pid.empty()) {
    EXPECT_TRUE(admin.Exec("SELECT pg_terminate_backend(" + pid + ")", error)) << error;
  }
  call.join();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answered) << said;
  EXPECT_EQ(Value(db.Get(), "SELECT COUNT(*) AS [V] FROM [DovraTransactions]"), "1") << said;
  EXPECT_EQ(Value(db.Get(), "SELECT [ID] AS [V] FROM [DovraTransactions]"), id);
  const std::string traced = Read(trace);
  EXPECT_TRUE(Contains(traced, "\"note\":\"run again on a new connection: ") &&
              Contains(traced, "was rolled back"))
      << traced;
}

// The server itself ends a statement that runs past the busy time and a second, so its backend
// lets go of the rows it holds. The till's own bound, a second later, only gives up a connection
// that stopped answering: a backend still running would go on, its locks held, for a till that
// no longer waits for it.
TEST_F(PostgresDBScriptTest, AStatementRunningPastTheBusyTimeIsEndedByTheServerAndHoldsNothing) {
  TIntfPtr<TDBScript> db = Service(1000);
  CreateTables(db.Get());
  std::string id;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));
  TPostgresSession admin(Database.Connection());
  std::string error;
  ASSERT_TRUE(
      admin.Exec("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$ BEGIN PERFORM pg_sleep(30); RETURN NEW; END $$; "
                 "CREATE TRIGGER slow BEFORE UPDATE OF \"Amount\" ON \"DovraTransactions\" "
                 "FOR EACH ROW EXECUTE FUNCTION slow()",
                 error))
      << error;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      db->Execute(S3, {QuotedSQLText("R-1"), QuotedSQLText("{}"), TCurrency{125000}, int32_t{1}}),
      -1);
  const auto took = std::chrono::steady_clock::now() - start;
  testing::internal::GetCapturedStderr();
  db->LastError(error);
  EXPECT_TRUE(Contains(error, "(SQLSTATE 57014)")) << error;
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(2900)) << error;  // the till's own bound: 3000
  std::string why;
  EXPECT_EQ(admin.Value("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND wait_event = 'PgSleep'",
                        why),
            "0")
      << "a backend of the till sleeps on " << why;
  EXPECT_EQ(admin.Value("SELECT COUNT(*) FROM pg_locks WHERE database = (SELECT oid FROM "
                        "pg_database WHERE datname = current_database()) AND relation = "
                        "'\"DovraTransactions\"'::regclass",
                        why),
            "0")
      << "locks of the call are left " << why;
}

// A call reads every answer its pipeline brings: one left unread would give the connection up
// after each call, and every call would pay for a new backend, its set-up and its prepared
// commands.
TEST_F(PostgresDBScriptTest, EveryCallOfAServiceRunsOnTheOneBackendItOpened) {
  TIntfPtr<TDBScript> db = Service();
  CreateTables(db.Get());
  TPostgresSession watcher(Database.Connection());
  const std::string backends =
      "SELECT COUNT(*) || ': ' || COALESCE(string_agg(pid || ' ' || backend_start, ', '), '') "
      "FROM pg_stat_activity WHERE datname = current_database() AND application_name = "
      "'sarn-till'";
  std::string error;
  const std::string first = watcher.Value(backends, error);
  ASSERT_EQ(first.substr(0, 3), "1: ")
      << "the till's backends after its first two calls: " << first << error;
  std::string id, rows;
  const std::function<bool()> calls[] = {
      [&] { return db->QueryValue(S2, "ID", id); },
      [&] {
        return db->Execute(S3, {QuotedSQLText("R-1"), QuotedSQLText("{}"), TCurrency{125000},
                                int32_t{1}}) == 1;
      },
      [&] {
        return db->Execute(S4, {int32_t{1001}, int32_t{1}}) == 1;
      },
      [&] { return db->QueryJSON(S5, {int32_t{1001}}, rows); },
      [&] { return db->TableExists("DovraLog"); },
      [&] { return db->Execute("SELECT 1 / 0", {}) == -1; },  // a failed call keeps it too
      [&] { return db->QueryValue(S2, "ID", id); },
  };
  int number = 0;
  testing::internal::CaptureStderr();
  for (const std::function<bool()>& call : calls) {
    ++number;
    EXPECT_TRUE(call()) << "call " << number;
    EXPECT_EQ(watcher.Value(backends, error), first) << "after call " << number << error;
  }
  testing::internal::GetCapturedStderr();
}

TEST_F(PostgresDBScriptTest, TheSessionKeepsTheTillsClockAndFormsWhateverTheDatabaseSays) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  DatabaseDefault("TimeZone", "UTC");
  DatabaseDefault("DateStyle", "SQL, DMY");
  DatabaseDefault("IntervalStyle", "sql_standard");
  DatabaseDefault("extra_float_digits", "0");
  TIntfPtr<TDBScript> db = Service();
  CreateTables(db.Get());
  const std::string before = LocalTimestampText();
  std::string id;
  ASSERT_TRUE(db->QueryValue(S2, "ID", id));
  const std::string after = LocalTimestampText();
  const std::string created =
      Value(db.Get(), "SELECT [Timestamp_Created] AS [V] FROM [DovraTransactions]");
  // To the minute: the server rounds to milliseconds where the till's clock text truncates.
  EXPECT_TRUE(before.substr(0, 16) <= created.substr(0, 16) &&
              created.substr(0, 16) <= after.substr(0, 16))
      << created << " is not the till's local time, between " << before << " and " << after;
  EXPECT_EQ(Value(db.Get(), "SELECT CAST( 0.1 AS FLOAT ) + CAST( 0.2 AS FLOAT ) AS [V]"),
            "0.30000000000000004");
  std::string out;
  EXPECT_EQ(Till("transactions --json", out), 0) << out;
  EXPECT_TRUE(Contains(out, "\"Timestamp_Created\":\"" + created.substr(0, 19))) << out;
}

TEST_F(PostgresDBScriptTest, APasswordIsNeverShownAndAnUnknownConstructIsNeverSent) {
  const std::string trace = Path("trace.jsonl");
  // The last three are libpq's own messages, quoting what it could not read. The key's pass
  // phrase is a secret of its own: hidden only because it equals the password would prove nothing.
  const std::string connections[] = {
      "host=" + Path("nowhere") + " dbname=x password=s3cret connect_timeout=1",
      "host=" + Path("nowhere") + " dbname=x sslpassword='k3y phrase' connect_timeout=1",
      "postgresql://till:s3cret%zz@localhost/store",
      "postgresql://till:s3cret@localhost/store?sslpassword=k3y%20phrase&x=1",
      "postgresql://till@localhost/store?sslpassword=k3y%20phrase&x=1"};
  for (const std::string& text : connections) {
    TIntfPtr<TDBScript> db = Service(100, trace, text);
    std::string connection;
    db->GetConnection(connection);
    EXPECT_TRUE(Contains(connection, "***")) << connection;
    testing::internal::CaptureStderr();
    EXPECT_EQ(db->Execute("SELECT 1", {}), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(said, "***")) << said;
    for (const char* secret : {"s3cret", "k3y"})
      EXPECT_FALSE(Contains(said + Read(trace) + connection, secret)) << said;
  }

  TIntfPtr<TDBScript> good = Service(1000, trace);
  testing::internal::CaptureStderr();
  EXPECT_EQ(good->Execute("SELECT TOP 1 * FROM [DovraLog]", {}), -1);
  testing::internal::GetCapturedStderr();
  std::string error;
  good->LastError(error);
  EXPECT_TRUE(Contains(error, "\"TOP\"")) << error;
  std::string last = Read(trace);
  last.pop_back();
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_FALSE(Contains(last, "\"sent\"")) << last;
  // A text that would end the call's transaction half-way, or drop a table, is refused before
  // anything is sent, even behind a statement that is allowed.
  CreateTables(good.Get());
  const std::string refused[] = {
      "INSERT INTO [DovraLog] ( [Timestamp], [Class], [Message] ) VALUES ( 't', 'INFO', 'm' ) "
      "--c\r; COMMIT; SELECT 1/0",
      "DROP TABLE [DovraLog]",
      "SELECT 1; DROP TABLE [DovraLog]",
  };
  for (const std::string& sql : refused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(good->Execute(sql, {}), -1) << sql;
    testing::internal::GetCapturedStderr();
    good->LastError(error);
    EXPECT_TRUE(Contains(error, "a statement begins with")) << error;
    EXPECT_TRUE(good->TableExists("DovraLog")) << sql;
    EXPECT_EQ(Value(good.Get(), "SELECT COUNT(*) AS [V] FROM [DovraLog]"), "0") << sql;
  }
}

}  // namespace
