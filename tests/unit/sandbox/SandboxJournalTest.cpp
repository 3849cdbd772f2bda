// The sandbox's state across stops: every change whose journal line is whole comes back, a last
// line cut short brings back nothing of its change, and a start that folds the journal into the
// state file changes nothing the book or the status answer shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json/clsJSONDocument.h"
#include "sandbox/SandboxService.h"
#include "sandbox/SandboxStore.h"
#include "tests/support/TestFolder.h"

namespace {

const char* const kBook = R"({"Vouchers":[
  {"Code":"ONCE","Kind":"fixed","Amount":10},
  {"Code":"MULTI","Kind":"fixed","Amount":12.5,"MultipleUse":true}]})";

const char* const kAuthorization = "Basic dmVsbW9yOjdlM2I5YTUwZDJjODRmMTZhMGI1ZTljMzFkNmY3YTI4";

using TCalls = std::vector<std::pair<const char*, std::string>>;  // path, body

std::string Redeem(const std::string& code, int store) {
  return R"({"VoucherCode":")" + code + R"(","StoreReference":)" + std::to_string(store) +
         R"(,"VoucherOrder":{"OrderDate":"2026-12-09T10:00:0)" + std::to_string(store % 10) +
         R"(\nsecond line","TotalPrice":100,"Items":[]}})";
}

std::string Reverse(const std::string& reference) {
  return R"({"VoucherReference":")" + reference + R"("})";
}

// Everything a restored state holds, as one text to compare.
std::string Describe(const TSandboxState& state) {
  std::string out = "next " + std::to_string(state.NextReference);
  for (const TRedemption& r : state.Redemptions)
    out += "; " + r.Reference + " " + r.Code + " " + std::to_string(r.Amount) +
           (r.Reversed ? " reversed" : " live") + " at " + r.Time + " store " +
           (r.Origin.StoreReference ? std::to_string(*r.Origin.StoreReference) : "?") + " date " +
           r.Origin.OrderDate.value_or("?") + " digest " + r.Origin.RequestDigest.value_or("?");
  return out;
}

class SandboxJournal : public TTestFolder {
 protected:
  SandboxJournal() : TTestFolder("dovra-sandbox-journal") {}

  void SetUp() override {
    TTestFolder::SetUp();
    Write(Path("book.json"), kBook);
  }

  TSandboxOptions Options() const {
    TSandboxOptions options;
    options.DataDir = Path("data");
    options.VoucherFile = Path("book.json");
    return options;
  }

  std::unique_ptr<TSandboxService> Start() {
    auto service = std::make_unique<TSandboxService>(Options());
    std::string error;
    EXPECT_TRUE(service->Open(error)) << error;
    return service;
  }

  static void Call(TSandboxService& service, const TCalls& calls) {
    for (const auto& [path, body] : calls) {
      const TSandboxReply reply =
          service.Handle({"POST", path, "application/json", kAuthorization, body});
      ASSERT_EQ(reply.Status, 200) << path << " " << body << ": " << reply.Body;
      ASSERT_TRUE(ParseJSONDocument(reply.Body).Get("Success").ToBoolean()) << reply.Body;
    }
  }

  // The state as the files in the data folder hold it, read as a listing reads it.
  std::string Stored(std::string* error = nullptr) {
    TSandboxState state;
    std::string why;
    const bool loaded = TSandboxStore(Path("data")).Load(state, why);
    if (error) *error = why;
    EXPECT_TRUE(loaded || error) << why;
    return loaded ? Describe(state) : std::string();
  }

  // What a client sees: the book listing and the status answers, less the time they were given.
  static std::string Shown(TSandboxService& service) {
    std::string out = service.Listing(true);
    for (const char* code : {"ONCE", "MULTI"}) {
      const TSandboxReply reply =
          service.Handle({"POST", "/API/GetVoucherStatus", "application/json", kAuthorization,
                          R"({"VoucherCode":")" + std::string(code) + R"("})"});
      TJSONValue answer = ParseJSONDocument(reply.Body);
      answer.Set("AnsweredOn", nullptr);
      out += "\n" + answer.ToJSON();
    }
    return out;
  }

  std::string JournalPath() const { return Path("data/journal.jsonl"); }
};

struct TTornRow {
  const char* Name;
  TCalls Before;  // changes whose lines stay whole
  TCalls Last;    // the change whose line is cut short
};

TEST_F(SandboxJournal, ALastLineCutShortBringsBackEveryWholeChangeAndNothingOfItsOwn) {
  const std::vector<TTornRow> rows = {
      {"redeem cut short",
       {{"/API/RedeemVoucher", Redeem("MULTI", 1)}},
       {{"/API/RedeemVoucher", Redeem("MULTI", 2)}}},
      {"single-use redeem cut short after a reversal",
       {{"/API/RedeemVoucher", Redeem("ONCE", 1)},
        {"/API/ReverseRedemption", Reverse("DVR-00000001")}},
       {{"/API/RedeemVoucher", Redeem("ONCE", 3)}}},
      {"reversal cut short",
       {{"/API/RedeemVoucher", Redeem("ONCE", 1)}, {"/API/RedeemVoucher", Redeem("MULTI", 2)}},
       {{"/API/ReverseRedemption", Reverse("DVR-00000002")}}},
  };
  for (const TTornRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::filesystem::remove_all(Path("data"));
    std::string whole, before;
    {
      std::unique_ptr<TSandboxService> service = Start();
      Call(*service, row.Before);
      before = FileBytes(JournalPath());
      Call(*service, row.Last);
      whole = FileBytes(JournalPath());
    }
    ASSERT_EQ(whole.rfind(before, 0), 0u) << "the journal is appended to";
    ASSERT_GT(whole.size(), before.size() + 2);
    ASSERT_EQ(whole.back(), '\n');
    const std::string withLast = Stored();
    Write(JournalPath(), before);
    const std::string withoutLast = Stored();
    ASSERT_NE(withoutLast, withLast) << "every whole line is applied";
    const std::string line = whole.substr(before.size());
    // Cut after its first byte, in its middle, and just before its newline.
    for (const size_t cut : {size_t{1}, line.size() / 2, line.size() - 1}) {
      SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(line.size()));
      // From the second cut on, the state file holds the whole lines already and the journal
      // holds them again, as after a start that stopped before emptying it.
      Write(JournalPath(), before + line.substr(0, cut));
      EXPECT_EQ(Stored(), withoutLast);
      // A service started on it answers from that state, and the cut line is gone for good.
      {
        std::unique_ptr<TSandboxService> service = Start();
        EXPECT_EQ(FileBytes(JournalPath()), "");
      }
      EXPECT_EQ(Stored(), withoutLast);
    }
  }
}

TEST_F(SandboxJournal, ARestartShowsTheSameBookWhateverStageTheLastStartStoppedAt) {
  const TCalls calls = {{"/API/RedeemVoucher", Redeem("ONCE", 1)},
                        {"/API/RedeemVoucher", Redeem("MULTI", 2)},
                        {"/API/RedeemVoucher", Redeem("MULTI", 3)},
                        {"/API/ReverseRedemption", Reverse("DVR-00000002")},
                        {"/API/ReverseRedemption", Reverse("DVR-00000001")},
                        {"/API/RedeemVoucher", Redeem("ONCE", 4)}};
  std::string shown, journal;
  {
    std::unique_ptr<TSandboxService> service = Start();
    Call(*service, calls);
    shown = Shown(*service);
    journal = FileBytes(JournalPath());
  }
  const struct {
    const char* Name;
    bool JournalBack;  // the journal of the first run put back after the state was compacted
  } stages[] = {{"compacted", false}, {"compacted again", false}, {"journal left over", true}};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.Name);
    if (stage.JournalBack) Write(JournalPath(), journal);
    std::unique_ptr<TSandboxService> service = Start();
    EXPECT_EQ(Shown(*service), shown);
    EXPECT_EQ(FileBytes(JournalPath()), "") << "the journal is folded into the state file";
  }
  // The next reference is not handed out twice after a restart.
  std::unique_ptr<TSandboxService> service = Start();
  Call(*service, {{"/API/RedeemVoucher", Redeem("MULTI", 5)}});
  EXPECT_NE(Stored().find("DVR-00000005 MULTI"), std::string::npos) << Stored();
}

// A data folder kept before the journal was: its state file alone, as that version wrote it.
TEST_F(SandboxJournal, AStateFileWithoutAJournalLoadsAsItIs) {
  std::filesystem::create_directories(Path("data"));
  std::filesystem::permissions(Path("data"), std::filesystem::perms::owner_all);
  Write(Path("data/state.json"),
        R"({"NextReference":3,"Redemptions":[{"Reference":"DVR-00000002","Code":"ONCE",)"
        R"("Amount":10,"Reversed":true,"Time":"2026-01-02T03:04:05.000Z","StoreReference":7,)"
        R"("OrderDate":null,"RequestDigest":"ab"}]})"
        "\n");
  const std::string expected =
      "next 3; DVR-00000002 ONCE 100000 reversed at 2026-01-02T03:04:05.000Z store 7 date ? "
      "digest ab";
  EXPECT_EQ(Stored(), expected);
  Start();
  EXPECT_EQ(Stored(), expected) << "after a start";
}

TEST_F(SandboxJournal, AWholeLineThatIsDamagedIsReportedNotSkipped) {
  {
    std::unique_ptr<TSandboxService> service = Start();
    Call(*service, {{"/API/RedeemVoucher", Redeem("ONCE", 1)}});
  }
  const std::string good = FileBytes(JournalPath());
  const struct {
    const char* Name;
    std::string Line;
  } cases[] = {
      {"not JSON", "{\"Change\":\"redeem\",\"NextRef"},
      {"unknown change", R"({"Change":"rename","Reference":"DVR-00000001"})"},
      {"reversal of a redemption not held", R"({"Change":"reverse","Reference":"DVR-00000009"})"},
      {"redemption without its code",
       R"({"Change":"redeem","NextReference":3,"Redemption":{"Reference":"DVR-00000002"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Write(JournalPath(), good + c.Line + "\n" + good);
    std::string error;
    EXPECT_EQ(Stored(&error), "");
    EXPECT_NE(error.find("journal.jsonl: line 2 is damaged"), std::string::npos) << error;
    TSandboxService service(Options());
    EXPECT_FALSE(service.Open(error));
    EXPECT_EQ(FileBytes(JournalPath()), good + c.Line + "\n" + good) << "left as it was";
  }
}

// A change the journal cannot take is refused, not answered: the book and the journal stay as they
// were, and the next change takes the reference the refused one did not.
TEST_F(SandboxJournal, AChangeTheJournalCannotTakeIsRefusedAndLeavesNoTrace) {
  std::unique_ptr<TSandboxService> service = Start();
  Call(*service, {{"/API/RedeemVoucher", Redeem("MULTI", 1)}});
  const std::string before = FileBytes(JournalPath());
  const std::string stored = Stored();
  {
    // The file may grow by a few bytes only: the line is written in part, then refused.
    struct sigaction ignore {
    }, oldAction{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const TSandboxReply redeem = service->Handle(
        {"POST", "/API/RedeemVoucher", "application/json", kAuthorization, Redeem("MULTI", 2)});
    const TSandboxReply reverse =
        service->Handle({"POST", "/API/ReverseRedemption", "application/json", kAuthorization,
                         Reverse("DVR-00000001")});
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);
    for (const TSandboxReply* reply : {&redeem, &reverse}) {
      EXPECT_EQ(reply->Status, 500) << reply->Body;
      EXPECT_NE(reply->Body.find("cannot write the sandbox journal"), std::string::npos)
          << reply->Body;
    }
  }
  EXPECT_EQ(FileBytes(JournalPath()), before) << "cut back to its last whole line";
  EXPECT_EQ(Stored(), stored);
  Call(*service, {{"/API/RedeemVoucher", Redeem("MULTI", 3)},
                  {"/API/ReverseRedemption", Reverse("DVR-00000001")}});
  service.reset();
  service = Start();
  const std::string after = Stored();
  EXPECT_NE(after.find("next 3; DVR-00000001 MULTI 125000 reversed"), std::string::npos) << after;
  EXPECT_NE(after.find("DVR-00000002 MULTI 125000 live"), std::string::npos) << after;
  EXPECT_EQ(after.find("store 2 "), std::string::npos) << after;
}

}  // namespace
