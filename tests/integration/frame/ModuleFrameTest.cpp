// The real DovraVoucherPayment.smd loaded with dlopen, as a host loads it: exports, start-up line,
// registrations and removals in their orders, unload and process exit without FinalModule.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "intf/intfDatabaseChanges.h"
#include "intf/intfDovraModuleInfo.h"
#include "intf/intfDovraVoucherAPI.h"
#include "intf/intfPaymentMethod.h"
#include "lib/version/DovraVersion.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFolder.h"
#include "tests/support/TestRegistry.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Hosts load the toolkit themselves; a reference keeps it in this process as it would be there.
[[maybe_unused]] const char* const ToolkitVersion = qVersion();

const std::string DbChanges = "{46A625EC-9BF5-42C0-AC4F-9E6719539020}";
const std::string VoucherAPI = "{F8F4F051-1BC4-4041-AEC5-B146949C1788}";
const std::string PaymentMethod = "{B99696A6-EA20-4DD7-8E91-13B5762D314D}";

using TInit = void (*)(IServiceRegistry*);
using TFinal = void (*)();

// A copy of the module in a folder of its own, so that its log file lands there.
class ModuleFrame : public TTestFolder {
 protected:
  ModuleFrame() : TTestFolder("dovra-frame") {}
  void SetUp() override {
    TTestFolder::SetUp();
    FModule = dir_ / "DovraVoucherPayment.smd";
    fs::copy_file(DOVRA_MODULE_PATH, FModule);
  }
  void TearDown() override {
    if (FHandle) dlclose(FHandle);
    TTestFolder::TearDown();
  }

  void Load() {
    FHandle = dlopen(FModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(FHandle, nullptr) << dlerror();
    FInit = reinterpret_cast<TInit>(dlsym(FHandle, "InitModule"));
    FFinal = reinterpret_cast<TFinal>(dlsym(FHandle, "FinalModule"));
    ASSERT_NE(FInit, nullptr);
    ASSERT_NE(FFinal, nullptr);
  }
  void Unload() {
    ASSERT_EQ(dlclose(FHandle), 0);
    FHandle = nullptr;
  }

  std::string LogText() const {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".log") return Read(entry.path());
    return {};
  }

  fs::path FModule;
  void* FHandle = nullptr;
  TInit FInit = nullptr;
  TFinal FFinal = nullptr;
};

std::vector<std::string> Without(const std::vector<std::string>& calls, const std::string& op) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c.rfind(op, 0) != 0) out.push_back(c);
  return out;
}

}  // namespace

TEST(ModuleExports, OnlyTheTwoEntryPoints) {
  std::string command = std::string("nm -D --defined-only '") + DOVRA_MODULE_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::vector<std::string> names;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe.get())) {
    std::istringstream fields(line.data());
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (kind == "A") continue;  // the version node, not a symbol of code or data
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("FinalModule", "InitModule"));
}

// A per-thread object with a destructor pins a library in memory until its thread ends: dlclose
// would then neither unload the module nor run its detach hook.
TEST(ModuleExports, NoPerThreadObjectsKeepTheModuleLoaded) {
  std::string command = std::string("nm -D --undefined-only '") + DOVRA_MODULE_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string imports;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), pipe.get())) imports += line.data();
  ASSERT_NE(imports.find("dlsym"), std::string::npos) << "nm listed no imports at all";
  EXPECT_EQ(imports.find("__cxa_thread_atexit"), std::string::npos) << imports;
}

TEST_F(ModuleFrame, LoadWritesTheStartLineBeforeInit) {
  Load();
  const std::string log = LogText();
  ASSERT_FALSE(log.empty()) << "no log file beside the module in " << dir_;
  const size_t at = log.find("Starting DovraVoucherPayment\r\n");
  ASSERT_NE(at, std::string::npos) << log;
  // 17-character time stamp, then the info tag, then the text.
  ASSERT_GE(at, 24u);
  EXPECT_EQ(log.substr(at - 7, 7), " info  ");
  EXPECT_EQ(log[at - 7 - 9], ' ');  // between YYYYMMDD and hhmmssCC
}

TEST_F(ModuleFrame, AServiceAddressOverrideIsNamedRightAfterTheStartLine) {
  ::setenv("DOVRA_BASE_URL", "https://someone:pa55w0rd@vouchers-test.example/", 1);
  Load();
  ::unsetenv("DOVRA_BASE_URL");
  const std::string log = LogText();
  const std::string start = "Starting DovraVoucherPayment\r\n";
  const size_t at = log.find(start);
  ASSERT_NE(at, std::string::npos) << log;
  const size_t next = at + start.size() + 24;  // time stamp and tag of the next entry
  EXPECT_EQ(log.substr(next, log.find("\r\n", next) - next),
            "Voucher service : none (DOVRA_BASE_URL refused: "
            "\"https://someone:***@vouchers-test.example/\" carries user info)");
  EXPECT_EQ(log.find("pa55w0rd"), std::string::npos) << "neither the line nor the header shows it";
}

TEST_F(ModuleFrame, InitRegistersAndFinalRemovesInTheirOrders) {
  Load();
  auto registry = MakeObject<TTestRegistry>();
  FInit(registry.Get());
  EXPECT_THAT(
      registry->Calls,
      ElementsAre("RegisterNamedFactory " + DbChanges + " Dovra", "RegisterFactory " + VoucherAPI,
                  "RegisterNamedFactory " + PaymentMethod + " DovraVouchers"));
  registry->Calls.clear();
  FFinal();
  EXPECT_THAT(registry->Calls,
              ElementsAre("UnregisterNamedFactory " + DbChanges + " Dovra",
                          "UnregisterNamedFactory " + PaymentMethod + " DovraVouchers",
                          "UnregisterFactory " + VoucherAPI));
  EXPECT_EQ(registry->Extra(), 0) << "the module still holds the registry";
  EXPECT_EQ(registry->Count(), 0);

  registry->Calls.clear();
  FFinal();  // a second FinalModule has nothing to do
  EXPECT_THAT(registry->Calls, IsEmpty());
}

TEST_F(ModuleFrame, ProductsAnswerTheirServiceAndTheBaseInterface) {
  Load();
  auto registry = MakeObject<TTestRegistry>();
  FInit(registry.Get());
  const TGUID services[] = {IDatabaseChanges::IID, IDovraVoucherAPI::IID, IPaymentMethod::IID};
  for (const TGUID& service : services) {
    TIntfPtr<IInterface> product;
    ASSERT_TRUE(registry->ResolveService(service, product)) << service.ToString();
    void* raw = nullptr;
    ASSERT_EQ(product->QueryInterface(service, &raw), S_OK_RESULT);
    TIntfPtr<IInterface>::Adopt(static_cast<IInterface*>(raw)).Clear();
    EXPECT_TRUE(product.As<IInterface>()) << service.ToString();
    EXPECT_FALSE(product.As<IStringConfigList>()) << service.ToString();
  }
  // Two resolves give two objects: every request makes a fresh product.
  TIntfPtr<IInterface> a, b;
  registry->ResolveNamedService(IPaymentMethod::IID, "DovraVouchers", a);
  registry->ResolveNamedService(IPaymentMethod::IID, "DovraVouchers", b);
  EXPECT_NE(a.Get(), b.Get());
  a.Clear();
  b.Clear();
  FFinal();
}

// A host learns how the module runs from its voucher service client, by the documented GUID and
// by slot (3 + k for operation k): the address in force, or why there is none, and its log file.
TEST_F(ModuleFrame, TheVoucherClientTellsTheServiceInForceAndTheLogFile) {
  ::setenv("DOVRA_BASE_URL", "http://10.0.0.5/", 1);
  Load();
  ::unsetenv("DOVRA_BASE_URL");
  auto registry = MakeObject<TTestRegistry>();
  FInit(registry.Get());
  TIntfPtr<IInterface> api;
  ASSERT_TRUE(registry->ResolveService(IDovraVoucherAPI::IID, api));
  void* raw = nullptr;
  ASSERT_EQ(api->QueryInterface(TGUID::Of("{B3D6E7B1-FD70-46AD-A2BD-13809A61CEA7}"), &raw),
            S_OK_RESULT);
  const TIntfPtr<IDovraModuleInfo> info =
      TIntfPtr<IDovraModuleInfo>::Adopt(static_cast<IDovraModuleInfo*>(raw));
  void** vtable = *reinterpret_cast<void***>(info.Get());
  using TGetVoucherService = void (*)(IDovraModuleInfo*, std::string&, std::string&);
  using TGetLogFile = bool (*)(IDovraModuleInfo*, std::string&, std::string&);

  std::string url = "untouched", reason;
  reinterpret_cast<TGetVoucherService>(vtable[3])(info.Get(), url, reason);
  EXPECT_EQ(url, "");
  EXPECT_EQ(reason,
            "no voucher service is called: DOVRA_BASE_URL \"http://10.0.0.5/\" is not an https:// "
            "address");

  std::string path, problem = "untouched";
  EXPECT_TRUE(reinterpret_cast<TGetLogFile>(vtable[4])(info.Get(), path, problem));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir_));
  EXPECT_EQ(Read(path), LogText()) << path;

  // The version through an interface of its own (an older module answers it with a failure).
  raw = nullptr;
  ASSERT_EQ(api->QueryInterface(TGUID::Of("{BCB71E1D-647E-4DA6-9578-D79DA45B003C}"), &raw),
            S_OK_RESULT);
  const TIntfPtr<IDovraModuleVersion> told =
      TIntfPtr<IDovraModuleVersion>::Adopt(static_cast<IDovraModuleVersion*>(raw));
  using TGetModuleVersion = void (*)(IDovraModuleVersion*, std::string&);
  std::string version;
  reinterpret_cast<TGetModuleVersion>((*reinterpret_cast<void***>(told.Get()))[3])(told.Get(),
                                                                                   version);
  EXPECT_EQ(version, kDovraVersion);
  FFinal();
}

TEST_F(ModuleFrame, UnloadWithoutFinalModuleRemovesTheFactories) {
  Load();
  auto registry = MakeObject<TTestRegistry>();
  FInit(registry.Get());
  registry->Calls.clear();
  Unload();
  EXPECT_THAT(Without(registry->Calls, "Resolve"),
              ElementsAre("UnregisterNamedFactory " + DbChanges + " Dovra",
                          "UnregisterNamedFactory " + PaymentMethod + " DovraVouchers",
                          "UnregisterFactory " + VoucherAPI));
  EXPECT_EQ(registry->Extra(), 0) << "the unloaded module still holds the registry";
}

TEST_F(ModuleFrame, FinalModuleThenUnloadRemovesOnce) {
  Load();
  auto registry = MakeObject<TTestRegistry>();
  FInit(registry.Get());
  FFinal();
  registry->Calls.clear();
  Unload();
  EXPECT_THAT(registry->Calls, IsEmpty());
}

TEST_F(ModuleFrame, InitAgainAfterFinalStartsOver) {
  Load();
  auto registry = MakeObject<TTestRegistry>();
  FInit(registry.Get());
  FFinal();
  FInit(registry.Get());
  EXPECT_EQ(registry->Count(), 3);
  FFinal();
  EXPECT_EQ(registry->Count(), 0);
}

// Process exit without FinalModule: the host's objects may already be gone, so the module must
// not call the registry. The child records every registry call into a pipe as it happens.
TEST_F(ModuleFrame, ProcessExitWithoutFinalModuleMakesNoRegistryCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    void* handle = dlopen(FModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) _exit(3);
    auto init = reinterpret_cast<TInit>(dlsym(handle, "InitModule"));
    // Leaked on purpose: at exit it stands for a host object that may no longer be usable.
    static TTestRegistry* registry = MakeObject<TTestRegistry>(fds[1]).Detach();
    init(registry);
    const char mark[] = "initialised\n";
    [[maybe_unused]] ssize_t n = write(fds[1], mark, sizeof mark - 1);
    exit(0);  // runs exit handlers and library destructors, without FinalModule
  }
  close(fds[1]);
  std::string calls;
  char buf[256];
  // A child stuck in its exit must not hold the test until the runner's time-out.
  pollfd out{fds[0], POLLIN, 0};
  bool ended = false;
  while (!ended && poll(&out, 1, kChildWaitMs) > 0) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) calls.append(buf, static_cast<size_t>(n));
    ended = n <= 0;
  }
  close(fds[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(ended) << "the child did not end within " << kChildWaitMs << " ms: " << calls;
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const size_t mark = calls.find("initialised\n");
  ASSERT_NE(mark, std::string::npos) << calls;
  EXPECT_EQ(calls.substr(mark + 12), "") << "registry called during process exit";
  EXPECT_THAT(calls.substr(0, mark), HasSubstr("RegisterNamedFactory " + PaymentMethod));
}
