// dovra-sandbox as support and test authors rely on it: one service per port and per data
// folder, a certificate that is good for loopback only, a record and a state that name the time
// and the redemption without the partner's credentials, and a listing of the book.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "lib/common/OwnedFile.h"
#include "lib/json/clsJSONDocument.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Contains.h"
#include "tests/support/SandboxProcess.h"
#include "tests/support/ScratchUser.h"
#include "tests/support/TestFolder.h"

namespace fs = std::filesystem;

namespace {

class SandboxTest : public TTestFolder {
 protected:
  SandboxTest() : TTestFolder("dovra-sandbox-test") {}

  // A sandbox that is expected not to start: its exit code and what it printed.
  int StartFails(const std::vector<std::string>& args, std::string& output) {
    TChildProcess child;
    child.MergeErrors = true;
    std::string error;
    if (!child.Start(DOVRA_SANDBOX_PROGRAM, args, {}, error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    return child.ReadAllAndWait(output, 15000);
  }

  int Run(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env, std::string& output) {
    TChildProcess child;
    std::string error;
    if (!child.Start(program, args, env, error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    return child.ReadAllAndWait(output, 30000);
  }

  // A voucher call through the till: redeem the example check, or reverse a reference.
  int Till(const TSandboxProcess& sandbox, const std::vector<std::string>& command,
           std::string& output) {
    std::vector<std::string> args{"--ca-file", sandbox.CertFile()};
    args.insert(args.end(), command.begin(), command.end());
    return Run(SARN_TILL_PROGRAM, args,
               {"DOVRA_BASE_URL=" + sandbox.URL, "QT_QPA_PLATFORM=offscreen"}, output);
  }
};

TEST_F(SandboxTest, APortOrADataFolderInUseIsRefused) {
  TSandboxProcess first;
  const std::string port = std::regex_replace(first.URL, std::regex(".*:(\\d+)/$"), "$1");
  std::string output;
  EXPECT_EQ(StartFails({"--port", port, "--data", Path("other")}, output), 1) << output;
  EXPECT_TRUE(Contains(output, "cannot listen on 127.0.0.1:" + port)) << output;

  EXPECT_EQ(StartFails({"--port", "0", "--data", first.Dir().string()}, output), 1) << output;
  EXPECT_TRUE(Contains(output, "is in use by another dovra-sandbox (process ")) << output;

  std::filesystem::create_directories(Path("shared"));
  ::chmod(Path("shared").c_str(), 0777);
  EXPECT_EQ(StartFails({"--port", "0", "--data", Path("shared")}, output), 1) << output;
  EXPECT_TRUE(Contains(output, "is writable by other users (mode 0777)")) << output;
}

TEST_F(SandboxTest, ItsCertificateIsALeafForLoopbackOnlyAndAnyOtherPairIsReplaced) {
  // What may lie in a data folder: garbage, or a CA that could vouch for any name.
  std::filesystem::create_directories(Path("garbage"));
  Write(Path("garbage/cert.pem"), "not a certificate");
  Write(Path("garbage/key.pem"), "not a key");
  std::filesystem::create_directories(Path("ca"));
  const std::string makeCA =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "
      "/CN=localhost -addext basicConstraints=critical,CA:TRUE -addext "
      "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
      Path("ca/key.pem") + " -out " + Path("ca/cert.pem") + " 2>/dev/null";
  ASSERT_EQ(std::system(makeCA.c_str()), 0);

  for (const char* folder : {"fresh", "garbage", "ca"}) {
    SCOPED_TRACE(folder);
    const std::string dir = Path(folder);
    {
      TChildProcess sandbox;
      std::string error, line;
      ASSERT_TRUE(sandbox.Start(DOVRA_SANDBOX_PROGRAM, {"--port", "0", "--data", dir}, {}, error));
      ASSERT_TRUE(sandbox.ReadLine(line, 15000));
    }
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen((dir + "/cert.pem").c_str(), "rb"),
                                             &std::fclose);
    ASSERT_TRUE(in);
    std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_X509(in.get(), nullptr, nullptr, nullptr),
                                                &X509_free);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_check_ca(cert.get()), 0);
    EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0), 1);
    EXPECT_NE(X509_check_host(cert.get(), "vouchers.example.net", 0, 0, nullptr), 1);
  }
}

TEST_F(SandboxTest, RecordStateAndBookNameTimeAndReferenceButNoCredentials) {
  TSandboxProcess sandbox;
  std::string output;
  Write(Path("redeem.json"), Read(DOVRA_SOURCE_DIR "/examples/check.json"));
  ASSERT_EQ(Till(sandbox, {"voucher", "redeem", "--request", Path("redeem.json")}, output), 0)
      << output;
  // A give-back is recorded in the till's database, so the till needs one of its own.
  const std::string db = Path("till.db");
  ASSERT_EQ(Till(sandbox, {"--db", db, "upgrade"}, output), 0) << output;
  ASSERT_EQ(
      Till(sandbox, {"--db", db, "voucher", "reverse", "--reference", "DVR-00000001"}, output), 0)
      << output;

  struct stat info {};
  ASSERT_EQ(::stat(sandbox.RecordFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z");
  const std::vector<std::string> lines = sandbox.RecordLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    const TJSONValue record = ParseJSONDocument(line);
    EXPECT_EQ(record.Get("Authorization").ToText(), "Basic ***");
    EXPECT_TRUE(std::regex_match(record.Get("Time").ToText(), utc)) << line;
    EXPECT_EQ(record.Get("Reference").ToText(), "DVR-00000001") << line;
  }

  ASSERT_EQ(Run(DOVRA_SANDBOX_PROGRAM, {"book", "--data", sandbox.Dir().string()}, {}, output), 0);
  EXPECT_TRUE(std::regex_search(
      output, std::regex("\\n  DVR-00000001 +WELCOME10 +10  \\d{4}-[^ ]+Z +reversed\\n")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("\\n  WELCOME10 +available +0 redemption")))
      << output;
  EXPECT_TRUE(Contains(
      output,
      "book: " +
          (fs::path(DOVRA_SANDBOX_PROGRAM).parent_path() / "vouchers.example.json").string() +
          "\n"))
      << output;

  ASSERT_EQ(
      Run(DOVRA_SANDBOX_PROGRAM, {"book", "--data", sandbox.Dir().string(), "--json"}, {}, output),
      0);
  const TJSONValue book = ParseJSONDocument(output);
  EXPECT_EQ(book.Get("Redemptions")._(0).Get("Reference").ToText(), "DVR-00000001");
  EXPECT_TRUE(book.Get("Redemptions")._(0).Get("Reversed").ToBoolean());
  // The state file is written at start; while the service runs its changes are in the journal,
  // and the listing reads both.
  EXPECT_TRUE(std::regex_match(book.Get("Redemptions")._(0).Get("Time").ToText(), utc)) << output;
  EXPECT_EQ(Run(DOVRA_SANDBOX_PROGRAM, {"book", "--data", Path("nowhere")}, {}, output), 1);
}

// The example book travels with the program, wherever it is put: beside it, or under the prefix
// it is installed in; the program never looks into the source tree it was built from.
TEST_F(SandboxTest, BookFindsTheExampleBookBesideTheProgramOrUnderItsPrefix) {
  std::string output;
  ASSERT_EQ(Run(DOVRA_SANDBOX_PROGRAM, {"book", "--help"}, {}, output), 0);
  EXPECT_TRUE(Contains(output, "Lists what a sandbox holds")) << output;
  fs::create_directories(Path("prefix/bin"));
  fs::create_directories(Path("prefix/share/dovra-sandbox"));
  fs::create_directories(Path("data"));
  const std::string program = Path("prefix/bin/dovra-sandbox");
  fs::copy_file(DOVRA_SANDBOX_PROGRAM, program);
  const std::string beside = Path("prefix/bin/vouchers.example.json"),
                    installed = Path("prefix/share/dovra-sandbox/vouchers.example.json");
  const fs::path example = fs::path(DOVRA_SANDBOX_PROGRAM).parent_path() / "vouchers.example.json";
  const struct {
    bool Beside, Installed;
    int Exit;
    std::string Says;
  } cases[] = {
      {false, true, 0, "book: " + installed + "\n"},
      {true, true, 0, "book: " + beside + "\n"},
      {false, false, 1, beside},  // none: the place beside the program is named
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Says);
    std::error_code ec;
    fs::remove(beside, ec);
    fs::remove(installed, ec);
    if (c.Beside) fs::copy_file(example, beside);
    if (c.Installed) fs::copy_file(example, installed);
    TChildProcess child;
    child.MergeErrors = true;
    std::string error;
    ASSERT_TRUE(child.Start(program, {"book", "--data", Path("data")}, {}, error)) << error;
    EXPECT_EQ(child.ReadAllAndWait(output, 30000), c.Exit) << output;
    EXPECT_TRUE(Contains(output, c.Says)) << output;
  }
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Whatever the umask, the key, the certificate, the state and the record are the owner's only,
// and so is the data folder it makes.
TEST_F(SandboxTest, ItsFilesAreTheOwnersOnlyWhateverTheUmask) {
  const mode_t umask = ::umask(0);
  std::string output;
  {
    TChildProcess child;
    std::string error, line;
    const fs::path data = Path("new/data");
    ASSERT_TRUE(child.Start(DOVRA_SANDBOX_PROGRAM,
                            {"--port", "0", "--data", data.string(), "--record", Path("record")},
                            {}, error))
        << error;
    ::umask(umask);
    ASSERT_TRUE(child.ReadLine(line, 15000)) << child.Printed();
    Write(Path("redeem.json"), Read(DOVRA_SOURCE_DIR "/examples/check.json"));
    ASSERT_EQ(Run(SARN_TILL_PROGRAM,
                  {"--ca-file", (data / "cert.pem").string(), "voucher", "redeem", "--request",
                   Path("redeem.json")},
                  {"DOVRA_BASE_URL=" + line.substr(13), "QT_QPA_PLATFORM=offscreen"}, output),
              0)
        << output;
    for (const char* file : {"cert.pem", "key.pem", "state.json", "journal.jsonl", "sandbox.lock"})
      EXPECT_EQ(ModeOf(data / file), 0600u) << file;
    EXPECT_EQ(ModeOf(Path("record")), 0600u);
    EXPECT_EQ(ModeOf(data), 0700u);
  }
  ::umask(umask);
}

// A data folder, a state or a record file that is not the service's own is refused, saying why;
// nothing of another user's is read or written.
TEST_F(SandboxTest, RefusesDataThatIsNotItsOwn) {
  TScratchUser other;
  fs::create_directories(Path("theirs"));
  fs::create_directories(Path("linked-state"));
  ::chmod(Path("linked-state").c_str(), 0700);
  Write(Path("elsewhere.json"), R"({"NextReference":7,"Redemptions":[]})");
  fs::create_symlink(Path("elsewhere.json"), Path("linked-state/state.json"));
  fs::create_directories(Path("mine"));
  ::chmod(Path("mine").c_str(), 0700);
  Write(Path("their-record"), "");
  const struct {
    const char* What;
    std::vector<std::string> Args;
    std::string Says;
    bool Other;
  } cases[] = {
      {"another user's folder", {"--data", Path("theirs")}, "belongs to user", true},
      {"state through a link",
       {"--data", Path("linked-state")},
       "linked-state/state.json' is a symbolic link",
       false},
      {"another user's record",
       {"--data", Path("mine"), "--record", Path("their-record")},
       "their-record' belongs to user",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Other && !other.Made()) {
      std::cout << "[ SKIPPED  ] " << c.What << ": " << other.WhyNot() << '\n';
      continue;
    }
    if (c.Other) {
      ASSERT_TRUE(other.Owns(Path("theirs")));
      ASSERT_TRUE(other.Owns(Path("their-record")));
      ::chmod(Path("their-record").c_str(), 0666);
    }
    std::vector<std::string> args{"--port", "0"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    std::string output;
    EXPECT_EQ(StartFails(args, output), 1) << output;
    EXPECT_TRUE(Contains(output, c.Says)) << output;
  }
  EXPECT_TRUE(fs::is_empty(Path("theirs")));
  EXPECT_EQ(fs::file_size(Path("their-record")), 0u);
}

// A sandbox killed while it works keeps, once started again on the same folder, every redemption
// it answered, each whole, and of the one it was writing either all or nothing.
TEST_F(SandboxTest, AKilledSandboxKeepsEachRedemptionWholeOrNotAtAll) {
  // A request sent as the service is killed writes into a closed connection: that is to fail
  // the request, not end the test program.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  const std::unique_ptr<struct sigaction, void (*)(struct sigaction*)> restore(
      &before, [](struct sigaction* old) { ::sigaction(SIGPIPE, old, nullptr); });
  const std::string data = Path("data");
  TChildProcess sandbox;
  std::string url;  // the line it starts with: "listening on URL"
  const auto start = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--port", "0", "--data", data};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error, line;
    ASSERT_TRUE(sandbox.Start(DOVRA_SANDBOX_PROGRAM, args, {}, error)) << error;
    ASSERT_TRUE(sandbox.ReadLine(line, 15000)) << sandbox.Printed();
    url = line;
  };
  const auto redeem = [&](int order) {
    httplib::SSLClient client("127.0.0.1",
                              std::stoi(std::regex_replace(url, std::regex(".*:(\\d+)/$"), "$1")));
    client.set_ca_cert_path((fs::path(data) / "cert.pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(20, 0);
    const std::string body = R"({"VoucherCode":"SAVE15","StoreReference":)" +
                             std::to_string(order) +
                             R"(,"VoucherOrder":{"TotalPrice":100,"Items":[]}})";
    const httplib::Result answer = client.Post(
        "/API/RedeemVoucher",
        {{"Authorization", "Basic dmVsbW9yOjdlM2I5YTUwZDJjODRmMTZhMGI1ZTljMzFkNmY3YTI4"}}, body,
        "application/json");
    return answer && answer->status == 200
               ? ParseJSONDocument(answer->body).Get("VoucherReference").ToText()
               : std::string();
  };
  // The book as a new start on the folder finds it, each redemption checked to be whole.
  const auto references = [&]() {
    sandbox.Kill();
    start({});
    std::string output;
    EXPECT_EQ(Run(DOVRA_SANDBOX_PROGRAM, {"book", "--data", data, "--json"}, {}, output), 0);
    const TJSONValue book = ParseJSONDocument(output);
    std::vector<std::string> found;
    for (int32_t i = 0; i < book.Get("Redemptions").Count(); ++i) {
      const TJSONValue& r = book.Get("Redemptions")._(i);
      EXPECT_EQ(r.Get("Code").ToText(), "SAVE15") << output;
      EXPECT_EQ(r.Get("Amount").ToJSON(), "15") << output;
      EXPECT_FALSE(r.Get("Time").ToText().empty()) << output;
      EXPECT_EQ(r.Get("StoreReference").ToJSON(), std::to_string(i + 1)) << output;
      found.push_back(r.Get("Reference").ToText());
    }
    return found;
  };

  // Killed while the answer of a redeem it has made waits: the redemption is there.
  start({"--delay-ms", "redeem:20000"});
  std::string late = "not answered";
  std::thread waiting([&] { late = redeem(1); });
  const fs::path journal = fs::path(data) / "journal.jsonl";
  std::error_code ec;
  for (int i = 0; i < 500 && fs::file_size(journal, ec) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sandbox.Kill();
  waiting.join();
  EXPECT_EQ(late, "") << "the answer was not to go out";
  EXPECT_EQ(references(), std::vector<std::string>{"DVR-00000001"});

  // Killed among quick redeems, at whatever point one of them was: every answered one is there,
  // the one in flight perhaps, and the references run on without a gap.
  std::vector<std::string> answered;
  std::thread busy([&] {
    for (int order = 2;; ++order) {
      std::string reference = redeem(order);
      if (reference.empty()) return;
      answered.push_back(std::move(reference));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  sandbox.Kill();
  busy.join();
  ASSERT_GT(answered.size(), 3u) << "too few redeems before the kill to tell";
  const std::vector<std::string> found = references();
  ASSERT_GE(found.size(), answered.size() + 1);
  EXPECT_LE(found.size(), answered.size() + 2);
  for (size_t i = 0; i < found.size(); ++i) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "DVR-%08zu", i + 1);
    EXPECT_EQ(found[i], expected);
  }
  EXPECT_EQ(std::vector<std::string>(found.begin() + 1, found.begin() + 1 + answered.size()),
            answered);
}

// Connections that send nothing hold no thread a real request needs: with a thousand of them
// open, a request is still answered within a second.
TEST_F(SandboxTest, IdleConnectionsDoNotHoldBackRealRequests) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < 1200)
    GTEST_SKIP() << "this machine allows " << files.rlim_max
                 << " open files, fewer than a thousand connections";
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  TSandboxProcess sandbox;
  const int port = std::stoi(std::regex_replace(sandbox.URL, std::regex(".*:(\\d+)/$"), "$1"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<TFileHandle> idle;
  for (int i = 0; i < 1000; ++i) {
    TFileHandle s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(s) << std::strerror(errno);
    ASSERT_EQ(::connect(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "connection " << i << ": " << std::strerror(errno);
    idle.push_back(std::move(s));
  }
  // Let the service take them all in before the real request comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(sandbox.CertFile().c_str());
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(3, 0);
  client.set_read_timeout(3, 0);
  const auto start = std::chrono::steady_clock::now();
  const httplib::Result answer = client.Get("/status");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(answer) << "no answer: " << httplib::to_string(answer.error());
  EXPECT_GT(answer->status, 0);
  EXPECT_LT(took.count(), 1000) << "answered after " << took.count() << " ms";
}

}  // namespace
