// The status answer's live redemptions: what a till that lost a redeem answer reads to find its
// own redemption, kept across a restart of the service and absent from older saved states.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/json/clsJSONDocument.h"
#include "lib/voucher/DovraMessages.h"
#include "sandbox/SandboxService.h"
#include "tests/support/TestFolder.h"

namespace {

const char* const kBook = R"({"Vouchers":[
  {"Code":"ONCE","Kind":"fixed","Amount":10},
  {"Code":"MULTI","Kind":"fixed","Amount":12.5,"MultipleUse":true}]})";

const char* const kAuthorization = "Basic dmVsbW9yOjdlM2I5YTUwZDJjODRmMTZhMGI1ZTljMzFkNmY3YTI4";

std::string RedeemBody(const std::string& code, const std::string& store,
                       const std::string& orderDate) {
  return R"({"VoucherCode":")" + code + R"(","StoreReference":)" + store +
         R"(,"User":{"Reference":"0612","CreatedOn":"2026-12-09T10:00:00"},"VoucherOrder":{)" +
         (orderDate.empty() ? "" : R"("OrderDate":)" + orderDate + ",") +
         R"("TotalPrice":100,"Items":[]}})";
}

class SandboxStatus : public TTestFolder {
 protected:
  SandboxStatus() : TTestFolder("dovra-sandbox-status") {}

  void SetUp() override {
    TTestFolder::SetUp();
    Write(Path("book.json"), kBook);
  }

  std::unique_ptr<TSandboxService> Start() {
    TSandboxOptions options;
    options.DataDir = Path("data");
    options.VoucherFile = Path("book.json");
    auto service = std::make_unique<TSandboxService>(options);
    std::string error;
    EXPECT_TRUE(service->Open(error)) << error;
    return service;
  }

  static TSandboxReply Call(TSandboxService& service, const std::string& path,
                            const std::string& body) {
    return service.Handle({"POST", path, "application/json", kAuthorization, body});
  }

  // The status answer with every "RedeemedOn" checked for its form and then left out, so that
  // the rest compares as text.
  static std::string Status(TSandboxService& service, const std::string& code) {
    const TSandboxReply reply =
        Call(service, "/API/GetVoucherStatus", R"({"VoucherCode":")" + code + R"("})");
    EXPECT_EQ(reply.Status, 200);
    const TJSONValue answer = ParseJSONDocument(reply.Body);
    if (!answer.IsDocument() || !answer.Get("Success").ToBoolean())
      return answer.IsDocument() ? answer.ToJSON() : reply.Body;
    TJSONValue live = answer.Get("LiveRedemptions");
    static const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
    EXPECT_TRUE(std::regex_match(answer.Get("AnsweredOn").ToText(), utc)) << reply.Body;
    TJSONValue kept = NewArrayDocument();
    for (int32_t i = 0; i < live.Count(); ++i) {
      const TJSONValue& entry = live._(i);
      EXPECT_TRUE(std::regex_match(entry.Get("RedeemedOn").ToText(), utc)) << entry.ToJSON();
      TJSONValue copy = NewObjectDocument();
      for (const char* name : {"VoucherReference", "StoreReference", "OrderDate", "DiscountAmount"})
        copy.Set(name, entry.Get(name));
      kept.Add(copy);
    }
    return kept.ToJSON();
  }
};

struct TStatusRow {
  const char* Name;
  std::vector<std::pair<const char*, std::string>> Calls;  // path, body
  const char* Code;
  const char* Expected;  // the live redemptions, or the whole refusal
};

TEST_F(SandboxStatus, ListsEachLiveRedemptionWithItsOrigin) {
  const std::vector<TStatusRow> rows = {
      {"unknown code", {}, "NOPE", R"({"Success":false,"ErrorMessage":"Unknown voucher code"})"},
      {"never redeemed", {}, "ONCE", "[]"},
      {"one redemption",
       {{"/API/RedeemVoucher", RedeemBody("ONCE", "12", R"("2026-12-09T10:00:01")")}},
       "ONCE",
       R"([{"VoucherReference":"DVR-00000001","StoreReference":12,)"
       R"("OrderDate":"2026-12-09T10:00:01","DiscountAmount":10}])"},
      {"reversed one is not live",
       {{"/API/RedeemVoucher", RedeemBody("ONCE", "12", R"("2026-12-09T10:00:01")")},
        {"/API/ReverseRedemption", R"({"VoucherReference":"DVR-00000001"})"}},
       "ONCE",
       "[]"},
      {"two live, one reversed, oldest first",
       {{"/API/RedeemVoucher", RedeemBody("MULTI", "12", R"("2026-12-09T10:00:01")")},
        {"/API/RedeemVoucher", RedeemBody("MULTI", "7", R"("2026-12-09T10:00:02")")},
        {"/API/RedeemVoucher", RedeemBody("MULTI", "12", R"("2026-12-09T10:00:03")")},
        {"/API/ReverseRedemption", R"({"VoucherReference":"DVR-00000002"})"}},
       "MULTI",
       R"([{"VoucherReference":"DVR-00000001","StoreReference":12,)"
       R"("OrderDate":"2026-12-09T10:00:01","DiscountAmount":12.5},)"
       R"({"VoucherReference":"DVR-00000003","StoreReference":12,)"
       R"("OrderDate":"2026-12-09T10:00:03","DiscountAmount":12.5}])"},
      {"order date kept byte for byte",
       {{"/API/RedeemVoucher", RedeemBody("ONCE", "12", R"("09/12/2026 10:00:01.5+01:00")")}},
       "ONCE",
       R"([{"VoucherReference":"DVR-00000001","StoreReference":12,)"
       R"("OrderDate":"09/12/2026 10:00:01.5+01:00","DiscountAmount":10}])"},
      {"origin not in its documented form is unknown",
       {{"/API/RedeemVoucher", RedeemBody("ONCE", R"("12")", "")}},
       "ONCE",
       R"([{"VoucherReference":"DVR-00000001","StoreReference":null,"OrderDate":null,)"
       R"("DiscountAmount":10}])"},
  };
  for (const TStatusRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::filesystem::remove_all(Path("data"));
    std::unique_ptr<TSandboxService> service = Start();
    for (const auto& [path, body] : row.Calls)
      ASSERT_EQ(Call(*service, path, body).Status, 200) << path << " " << body;
    EXPECT_EQ(Status(*service, row.Code), row.Expected);
    // The origin is part of the saved state: a restarted service answers the same.
    service.reset();
    service = Start();
    EXPECT_EQ(Status(*service, row.Code), row.Expected) << "after a restart";
  }
}

TEST_F(SandboxStatus, AStateSavedWithoutOriginsStillLoads) {
  std::filesystem::create_directories(Path("data"));
  std::filesystem::permissions(Path("data"), std::filesystem::perms::owner_all);
  Write(Path("data/state.json"),
        R"({"NextReference":2,"Redemptions":[{"Reference":"DVR-00000001","Code":"ONCE",)"
        R"("Amount":10,"Reversed":false,"Time":"2026-01-02T03:04:05.000Z"}]})");
  std::unique_ptr<TSandboxService> service = Start();
  EXPECT_EQ(Status(*service, "ONCE"),
            R"([{"VoucherReference":"DVR-00000001","StoreReference":null,"OrderDate":null,)"
            R"("DiscountAmount":10}])");
}

// Two bodies that say the same, spelt differently, are two requests: each redemption carries the
// digest of its own bytes as received, kept across a restart; one from an older state has none.
TEST_F(SandboxStatus, EachRedemptionCarriesTheDigestOfItsBodyAsReceived) {
  std::filesystem::create_directories(Path("data"));
  std::filesystem::permissions(Path("data"), std::filesystem::perms::owner_all);
  Write(Path("data/state.json"),
        R"({"NextReference":2,"Redemptions":[{"Reference":"DVR-00000001","Code":"MULTI",)"
        R"("Amount":12.5,"Reversed":false,"Time":"2026-01-02T03:04:05.000Z"}]})");
  const std::string body = RedeemBody("MULTI", "12", R"("2026-12-09T10:00:01")");
  const std::string spaced = " " + body + "\n";
  std::unique_ptr<TSandboxService> service = Start();
  ASSERT_EQ(Call(*service, "/API/RedeemVoucher", body).Status, 200);
  ASSERT_EQ(Call(*service, "/API/RedeemVoucher", spaced).Status, 200);
  const std::vector<std::string> expected = {"null", "\"" + RequestDigest(body) + "\"",
                                             "\"" + RequestDigest(spaced) + "\""};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "as redeemed" : "after a restart");
    const TJSONValue live =
        ParseJSONDocument(
            Call(*service, "/API/GetVoucherStatus", R"({"VoucherCode":"MULTI"})").Body)
            .Get("LiveRedemptions");
    ASSERT_EQ(live.Count(), 3);
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(live._(i).Get("RequestDigest").ToJSON(), expected[static_cast<size_t>(i)]);
    service.reset();
    service = Start();
  }
}

}  // namespace
