#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "intf/intfRestClient.h"
#include "module/client/implDovraVoucherAPI.h"
#include "module/core/modConstants.h"
#include "module/core/modRegistry.h"
#include "tests/support/TestRegistry.h"
#include "tests/unit/client/RecordingLog.h"

namespace {

// Everything one REST client object saw, kept after the object itself is gone.
struct TClientLog {
  std::vector<std::string> Calls;  // configuration and send calls, in order
  std::string BaseURL, ContentType, User, Key, Path, Body;
  int32_t TimeoutArg = 0, MethodArg = 99;
  bool SharedVariable = false;
  std::string ResponseOnEntry = "unset", ErrorOnEntry = "unset";
  bool Released = false;
};

// How the next SendRequest behaves.
struct TScript {
  bool Result = true;
  bool WriteError = false;  // write the text through the error argument instead of response
  std::string Text;
  bool Throw = false;
};

class TFakeRestClient : public TImplements<TInterfacedObject, IRestClient> {
 public:
  TFakeRestClient(std::shared_ptr<TClientLog> log, TScript script)
      : FLog(std::move(log)), FScript(std::move(script)) {}
  ~TFakeRestClient() override { FLog->Released = true; }

  void SetBaseURL(const std::string& url) override {
    FLog->Calls.push_back("SetBaseURL");
    FLog->BaseURL = url;
  }
  void SetTimeout(int32_t) override { FLog->Calls.push_back("SetTimeout"); }
  void SetContentType(const std::string& type) override {
    FLog->Calls.push_back("SetContentType");
    FLog->ContentType = type;
  }
  void SetCredentials(const std::string& user, const std::string& key) override {
    FLog->Calls.push_back("SetCredentials");
    FLog->User = user;
    FLog->Key = key;
  }
  void AddHeader(const std::string&, const std::string&) override {
    FLog->Calls.push_back("AddHeader");
  }
  void ClearHeaders() override { FLog->Calls.push_back("ClearHeaders"); }
  bool SendRequest(const std::string& path, const std::string& body, std::string& response,
                   std::string& error, int32_t timeoutMs, int32_t method) override {
    FLog->Calls.push_back("SendRequest");
    FLog->Path = path;
    FLog->Body = body;
    FLog->TimeoutArg = timeoutMs;
    FLog->MethodArg = method;
    FLog->SharedVariable = &response == &error;
    FLog->ResponseOnEntry = response;
    FLog->ErrorOnEntry = error;
    if (FScript.Throw) throw std::runtime_error("transport exploded");
    (FScript.WriteError ? error : response) = FScript.Text;
    return FScript.Result;
  }

 private:
  std::shared_ptr<TClientLog> FLog;
  TScript FScript;
};

class TFakeRestFactory : public TImplements<TInterfacedObject, IServiceFactory> {
 public:
  std::vector<std::shared_ptr<TClientLog>> Made;
  TScript Script;

  void CreateInstance(TIntfPtr<IInterface>& instance) override {
    Made.push_back(std::make_shared<TClientLog>());
    auto client = MakeObject<TFakeRestClient>(Made.back(), Script);
    instance = TIntfPtr<IInterface>::Share(client->BaseInterface());
  }
};

using TOperation = bool (IDovraVoucherAPI::*)(const std::string&, std::string&);

struct TOperationCase {
  const char* Name;
  TOperation Call;
  const char* Path;
  const char* Prefix;
};

// Test names and messages show the operation, not the bytes of the case.
void PrintTo(const TOperationCase& c, std::ostream* os) { *os << c.Name; }

const TOperationCase Cases[] = {
    {"Evaluate", &IDovraVoucherAPI::Evaluate, "/API/EvaluateVoucher",
     "[TDovraVoucherAPI.Evaluate]"},
    {"Redeem", &IDovraVoucherAPI::Redeem, "/API/RedeemVoucher", "[TDovraVoucherAPI.Redeem]"},
    {"Reverse", &IDovraVoucherAPI::Reverse, "/API/ReverseRedemption", "[TDovraVoucherAPI.Reverse]"},
    {"VoucherStatus", &IDovraVoucherAPI::VoucherStatus, "/API/GetVoucherStatus",
     "[TDovraVoucherAPI.VoucherStatus]"},
};

class VoucherAPITest : public ::testing::TestWithParam<TOperationCase> {
 protected:
  void SetUp() override {
    registry = MakeObject<TTestRegistry>();
    rest = MakeObject<TFakeRestFactory>();
    registry->RegisterFactory(IRestClient::IID, rest.Get());
    ModuleRegistrySlot() = registry;
    TIntfPtr<IInterface> base;
    MakeObject<TDovraVoucherAPIFactory>()->CreateInstance(base);
    api = base.As<IDovraVoucherAPI>();
    ASSERT_TRUE(api);
  }
  void TearDown() override {
    api = nullptr;
    ModuleRegistrySlot() = nullptr;
  }
  bool Call(const std::string& request, std::string& response) {
    return ((*api).*(GetParam().Call))(request, response);
  }

  std::vector<TLoggedLine>& LoggedLines() { return Log.Lines(); }

  TRecordingLog Log;  // every line the client writes, from before it is created
  TIntfPtr<TTestRegistry> registry;
  TIntfPtr<TFakeRestFactory> rest;
  TIntfPtr<IDovraVoucherAPI> api;
};

TEST_P(VoucherAPITest, SuccessConfiguresSendsAndLogsTheResponse) {
  const TOperationCase& op = GetParam();
  rest->Script = {true, false, "{\"Success\":true}"};
  std::string response = "previous";
  const std::string request = "{\"VoucherCode\":\"A\\\"B\",\"x\":[1,2]}";
  EXPECT_TRUE(Call(request, response));
  EXPECT_EQ(response, "{\"Success\":true}");

  ASSERT_EQ(rest->Made.size(), 1u);
  const TClientLog& c = *rest->Made[0];
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"SetBaseURL", "SetContentType", "SetCredentials",
                                               "SendRequest"}));
  EXPECT_EQ(c.BaseURL, VoucherServiceBaseURL());
  EXPECT_EQ(c.ContentType, "application/json");
  // The account the build was configured with (the CMake cache), not one written in the code.
  EXPECT_EQ(c.User, DOVRA_CONFIGURED_PARTNER_USER);
  EXPECT_EQ(c.Key, DOVRA_CONFIGURED_PARTNER_API_KEY);
  EXPECT_EQ(c.Path, op.Path);
  EXPECT_EQ(c.Body, request);
  EXPECT_EQ(c.TimeoutArg, -1);
  EXPECT_EQ(c.MethodArg, 0);
  EXPECT_TRUE(c.SharedVariable) << "response and error must be one variable";
  EXPECT_EQ(c.ResponseOnEntry, "") << "the shared text starts empty, not with the caller's text";
  EXPECT_TRUE(c.Released) << "the REST client must be released when the call ends";

  ASSERT_EQ(LoggedLines().size(), 1u);
  EXPECT_EQ(LoggedLines()[0].Format, std::string(op.Prefix) + " Response : %");
  EXPECT_EQ(LoggedLines()[0].Text, std::string(op.Prefix) + " Response : {\"Success\":true}");
}

TEST_P(VoucherAPITest, FailureLeavesTheResponseAndLogsTheErrorFromEitherArgument) {
  const TOperationCase& op = GetParam();
  for (bool throughError : {true, false}) {
    LoggedLines().clear();
    rest->Script = {false, throughError, "HTTP 500: down"};
    std::string response = "kept from before";
    EXPECT_FALSE(Call("{}", response));
    EXPECT_EQ(response, "kept from before");
    ASSERT_EQ(LoggedLines().size(), 1u);
    EXPECT_EQ(LoggedLines()[0].Format, std::string(op.Prefix) + " Error : %");
    EXPECT_EQ(LoggedLines()[0].Text, std::string(op.Prefix) + " Error : HTTP 500: down");
  }
}

TEST_P(VoucherAPITest, EmptyErrorTextEndsTheLineAfterTheColon) {
  rest->Script = {false, true, ""};
  std::string response = "x";
  EXPECT_FALSE(Call("", response));
  EXPECT_EQ(response, "x");
  ASSERT_EQ(LoggedLines().size(), 1u);
  EXPECT_EQ(LoggedLines()[0].Text, std::string(GetParam().Prefix) + " Error : ");
  EXPECT_EQ(rest->Made[0]->Body, "") << "an empty request goes out as an empty body";
}

TEST_P(VoucherAPITest, SuccessTextWrittenThroughTheErrorArgumentStillReachesTheCaller) {
  // The two text arguments are one variable, so a client that fills "error" on success still
  // hands its text back.
  rest->Script = {true, true, "via error"};
  std::string response;
  EXPECT_TRUE(Call("{}", response));
  EXPECT_EQ(response, "via error");
  EXPECT_EQ(LoggedLines().at(0).Text, std::string(GetParam().Prefix) + " Response : via error");
}

TEST_P(VoucherAPITest, UnresolvedRestClientIsAFailedCall) {
  registry->UnregisterFactory(IRestClient::IID);
  std::string response = "untouched";
  EXPECT_FALSE(Call("{}", response));
  EXPECT_EQ(response, "untouched");
  ASSERT_EQ(LoggedLines().size(), 1u);
  EXPECT_EQ(LoggedLines()[0].Format, std::string(GetParam().Prefix) + " Error : %");
  EXPECT_FALSE(LoggedLines()[0].Arg.empty()) << "the line says what is missing";

  // No registry at all (outside InitModule..FinalModule) fails the same way.
  ModuleRegistrySlot() = nullptr;
  LoggedLines().clear();
  EXPECT_FALSE(Call("{}", response));
  EXPECT_EQ(response, "untouched");
  EXPECT_EQ(LoggedLines().size(), 1u);
}

TEST_P(VoucherAPITest, EachCallResolvesAndConfiguresItsOwnClient) {
  rest->Script = {true, false, "one"};
  std::string response;
  EXPECT_TRUE(Call("first", response));
  rest->Script = {false, false, "two"};
  EXPECT_FALSE(Call("second", response));
  EXPECT_EQ(response, "one");
  ASSERT_EQ(rest->Made.size(), 2u);
  for (const auto& c : rest->Made) {
    EXPECT_TRUE(c->Released);
    EXPECT_EQ(c->Calls.size(), 4u);
    EXPECT_EQ(c->User, DOVRA_CONFIGURED_PARTNER_USER);
  }
  EXPECT_EQ(rest->Made[1]->Body, "second");
  EXPECT_EQ(registry->Resolves, 2);
}

TEST_P(VoucherAPITest, AnExceptionFromTheTransportPassesAndReleasesTheClient) {
  rest->Script.Throw = true;
  std::string response = "same";
  EXPECT_THROW(Call("{}", response), std::runtime_error);
  EXPECT_EQ(response, "same");
  ASSERT_EQ(rest->Made.size(), 1u);
  EXPECT_TRUE(rest->Made[0]->Released);
  EXPECT_TRUE(LoggedLines().empty());
}

// A mistyped test address must not fall back to production: nothing goes out at all.
TEST_P(VoucherAPITest, ARefusedOverrideSendsNothingAndSaysWhyInTheErrorLine) {
  ::setenv("DOVRA_BASE_URL", "http://10.0.0.5/", 1);
  LoadVoucherServiceAddress();
  ::unsetenv("DOVRA_BASE_URL");
  std::string response = "same";
  const bool ok = Call("{}", response);
  LoadVoucherServiceAddress();
  EXPECT_FALSE(ok);
  EXPECT_EQ(response, "same");
  EXPECT_TRUE(rest->Made.empty()) << "no REST client was even resolved";
  ASSERT_EQ(LoggedLines().size(), 1u);
  EXPECT_EQ(LoggedLines()[0].Text, std::string(GetParam().Prefix) +
                                       " Error : no voucher service is called: DOVRA_BASE_URL "
                                       "\"http://10.0.0.5/\" is not an https:// address");
}

INSTANTIATE_TEST_SUITE_P(AllOperations, VoucherAPITest, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(VoucherAPIFactory, HandsOutAFreshClientThroughTheBaseInterface) {
  TIntfPtr<IServiceFactory> factory = MakeObject<TDovraVoucherAPIFactory>();
  TIntfPtr<IInterface> first, second;
  factory->CreateInstance(first);
  factory->CreateInstance(second);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Get(), second.Get());
  TIntfPtr<IDovraVoucherAPI> api = first.As<IDovraVoucherAPI>();
  ASSERT_TRUE(api);
  // The base reference handed out is the object's own base interface.
  EXPECT_EQ(api.As<IInterface>().Get(), first.Get());
  EXPECT_FALSE(first.As<IRestClient>());
}

TEST(VoucherServiceAddress, OnlyAPlainHttpsOverrideIsTakenAndTheLineSaysWhich) {
  const std::string production = DovraVoucherProductionURL;
  ASSERT_EQ(production.rfind("https://", 0), 0u);
  ASSERT_EQ(production.back(), '/');
  // A refused override leaves no address at all: every call fails rather than go to production.
  auto ignored = [&](const std::string& why) {
    return "none (DOVRA_BASE_URL refused: " + why + ")";
  };
  struct Case {
    const char* value;  // nullptr: not set
    std::string url;
    std::string note;
  };
  const Case cases[] = {
      {nullptr, production, ""},
      {"", production, ""},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/",
       "https://127.0.0.1:8443/ (DOVRA_BASE_URL)"},
      {"https://127.0.0.1:9/v2/", "https://127.0.0.1:9/v2/",
       "https://127.0.0.1:9/v2/ (DOVRA_BASE_URL)"},
      {"HTTPS://vouchers-test.example.net", "HTTPS://vouchers-test.example.net/",
       "HTTPS://vouchers-test.example.net/ (DOVRA_BASE_URL)"},
      {"https://[::1]:8443/", "https://[::1]:8443/", "https://[::1]:8443/ (DOVRA_BASE_URL)"},
      {"http://127.0.0.1:8443/", "",
       ignored("\"http://127.0.0.1:8443/\" is not an https:// address")},
      {"http://someone:secret@host/", "",
       ignored("\"http://someone:***@host/\" is not an https:// address")},
      {"https://someone:secret@host/", "",
       ignored("\"https://someone:***@host/\" carries user info")},
      {"https://token@host/", "", ignored("\"https://***@host/\" carries user info")},
      {"vouchers.example.net", "", ignored("\"vouchers.example.net\" is not a valid address")},
      {"https://", "", ignored("\"https://\" is not a valid address")},
      {"https://exa mple.net/", "", ignored("\"https://exa mple.net/\" is not a valid address")},
      {"https://host:99999/", "", ignored("\"https://host:99999/\" is not a valid address")},
      {"https://host:/", "", ignored("\"https://host:/\" is not a valid address")},
      {"https://host/api?x=1", "", ignored("\"https://host/api?x=1\" is not a valid address")},
      {"https://host/%zz", "", ignored("\"https://host/%zz\" is not a valid address")},
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("DOVRA_BASE_URL", c.value, 1);
    else
      ::unsetenv("DOVRA_BASE_URL");
    const std::string note = LoadVoucherServiceAddress();
    const char* what = c.value ? c.value : "(not set)";
    EXPECT_EQ(VoucherServiceBaseURL(), c.url) << what;
    EXPECT_EQ(note, c.note) << what;
    EXPECT_EQ(VoucherServiceUnusable().empty(), !c.url.empty()) << what;
    EXPECT_EQ(note.find("secret"), std::string::npos) << what;
  }
  ::unsetenv("DOVRA_BASE_URL");
  LoadVoucherServiceAddress();
}

}  // namespace
