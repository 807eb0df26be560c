// The Windows build of kelp-amp under Wine, end to end: ampsim (native) on a
// pseudo-terminal that the Wine prefix maps to COM5, a real gRPC client, real TCP and
// MQTT clients on Linux. The same behaviours as the Linux server's tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "amp_fixture.h"
#include "core/bytes.h"
#include "grpc_probe.h"
#include "support/log_client.h"

namespace kelp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTs = R"("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z")";

std::string Frame(int code, const std::string& payload = "") {
  return std::string(1, static_cast<char>(code)) + payload;
}

std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// SayHello's reply, or the call's error.
std::string Hello(Greeter::Stub& stub, const std::string& name) {
  grpc::ClientContext ctx;
  HelloRequest req;
  req.set_name(name);
  HelloReply reply;
  const grpc::Status st = stub.SayHello(&ctx, req, &reply);
  return st.ok() ? reply.message() : "error: " + st.error_message();
}

// One Wine prefix for the whole run, made once: its first start takes half a minute.
// scripts/test-windows.sh names the one its unit tests made.
const std::string& WinePrefix() {
  static const std::string prefix = [] {
    const char* given = std::getenv("WINEPREFIX");
    const std::string dir = given != nullptr
                                ? std::string(given)
                                : (fs::temp_directory_path() / "kelp-wine-prefix").string();
    if (!fs::exists(dir + "/system.reg")) {
      // wineserver writes the registry when it ends, so wait for that too.
      Shell("export WINEPREFIX=" + dir +
            " WINEDEBUG=-all; wineboot -i >/dev/null 2>&1;"
            " wineserver -w");
    }
    return dir;
  }();
  return prefix;
}

class WineE2E : public AmpFixture {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(fs::exists(WinePrefix() + "/system.reg")); }

  void TearDown() override {
    EndServer();
    for (const auto& link : links_) fs::remove(link);
  }

  // Ends the server with Ctrl+C and waits until Wine has let go of its listening ports:
  // wineserver closes a dead process's sockets a while after it ends, and the next
  // server must find 1883 and 3490 free.
  void EndServer() {
    if (!HasServer()) return;
    Server().Signal(SIGINT);
    Server().Wait(30s);
    ResetServer();
    for (const int port : {1883, 3490, GrpcPort()}) {
      for (int i = 0; i < 300 && Listening(port); ++i) std::this_thread::sleep_for(100ms);
    }
  }

  static bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return open;
  }

  // Simulator i answers on COM(5+i): the prefix's dosdevices link points at its
  // pseudo-terminal.
  std::string PortName(const std::string& ptyPath, std::size_t index) override {
    const std::string com = "com" + std::to_string(5 + index);
    const fs::path link = fs::path(WinePrefix()) / "dosdevices" / com;
    fs::remove(link);
    fs::create_symlink(ptyPath, link);
    links_.push_back(link);
    return "COM" + std::to_string(5 + index);
  }

  ServerProcess::Options ServerOptions() override {
    ServerProcess::Options o;
    o.binary = KELP_AMP_EXE;
    o.launcher = {"wine"};
    o.env["WINEPREFIX"] = WinePrefix();
    o.env["WINEDEBUG"] = "-all";
    return o;
  }

  std::vector<fs::path> links_;
};

TEST_F(WineE2E, HelloPortsOpenTuningAndEqRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(Start({{}}));
  ASSERT_EQ(Hello(Stub(), "wine"), "winetest");
  {
    grpc::ClientContext ctx;
    PortList list;
    ASSERT_TRUE(Stub().GetPortList(&ctx, {}, &list).ok());
    ASSERT_EQ(list.ports_size(), 1);
    EXPECT_EQ(list.ports(0), "COM5");
  }
  auto st = Open();
  ASSERT_TRUE(st.status()) << st.error() << Server().Stdout();

  // A tuning call reaches the device as a parameter write.
  const std::size_t before = Sim().Requests().size();
  EXPECT_EQ(Mixer(1, {0.5f, 0.25f}).status(), "okay");
  auto reqs = Sim().WaitForRequests(before + 1, 10s);
  ASSERT_TRUE(reqs) << reqs.error().Message();
  EXPECT_EQ(reqs->back().group, 65);

  // The whole EQ read back, written again, read back the same.
  const std::string eq = Read(Frame(1));
  ASSERT_FALSE(eq.empty()) << Server().Stdout();
  ASSERT_TRUE(nlohmann::ordered_json::accept(eq)) << eq;
  const auto written = Write(Frame(1, eq));
  EXPECT_FALSE(written.status());  // a handled command answers 0, "okay"
  EXPECT_EQ(written.error(), "okay");
  EXPECT_EQ(Read(Frame(1)), eq);
}

TEST_F(WineE2E, DeviceLogStreamAndBroker) {
  ASSERT_NO_FATAL_FAILURE(Start({{}}));
  ASSERT_TRUE(Open().status()) << Server().Stdout();
  auto client = tcplog::LogClient::Connect(3490);
  ASSERT_TRUE(client) << client.error().Message();
  ASSERT_TRUE(Server().WaitStdout("客户端 " + client->Addr() + " 已连接.\n")) << Server().Stdout();
  ASSERT_TRUE(Sim().Control("dlt hello"));
  auto got = client->ReadExactly(5, 20s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "hello");

  // The broker started, the server's own publisher connected to it (its failure is the
  // "token error" line), and Linux clients exchange a (retained) message through it.
  EXPECT_NE(Server().Stdout().find(R"("message":"MQTT Serve Start :1883")"), std::string::npos);
  EXPECT_EQ(Server().Stdout().find("token error"), std::string::npos) << Server().Stdout();
  Shell("mosquitto_pub -h 127.0.0.1 -p 1883 -t wine/t -r -q 1 -m ping");
  EXPECT_EQ(Shell("mosquitto_sub -h 127.0.0.1 -p 1883 -t wine/t -C 1 -W 10"), "ping\n");
}

// Preset names travel as GB18030 with the converter built into the program, so Wine
// (which has no GB18030 code page) converts exactly as Linux does.
TEST_F(WineE2E, PresetNamesInChineseTravelAsGb18030) {
  ASSERT_NO_FATAL_FAILURE(Start({{"--clear-presets", "--preset", "3:会议室:9"}}));
  ASSERT_TRUE(Open().status()) << Server().Stdout();
  EXPECT_EQ(Read(Frame(10, R"({"method":"preset","type":"read","body":{"preset":3}})")),
            R"({"method":"preset","type":"readRsp","rc":0,"body":{"name":"会议室","crc":9}})");

  const std::size_t before = Sim().Requests().size();
  EXPECT_EQ(Read(Frame(10, R"({"method":"preset","type":"write",)"
                           R"("body":{"preset":2,"name":"低音增强","action":"store"}})")),
            R"({"method":"preset","type":"writeRsp","rc":0})");
  auto reqs = Sim().WaitForRequests(before + 1, 10s);
  ASSERT_TRUE(reqs) << reqs.error().Message();
  std::optional<std::string> stored;
  for (std::size_t i = before; i < reqs->size(); ++i) {
    if ((*reqs)[i].op == 2 && (*reqs)[i].Int("preset") == 2) stored = (*reqs)[i].TextBytes("name");
  }
  EXPECT_EQ(stored, "\xB5\xCD\xD2\xF4\xD4\xF6\xC7\xBF");
  const std::string list = Read(Frame(10, R"({"method":"presetAll","type":"read"})"));
  EXPECT_NE(list.find(R"({"preset":2,"valid":true,"name":"低音增强")"), std::string::npos) << list;
  EXPECT_NE(list.find(R"({"preset":3,"valid":true,"name":"会议室","crc":9})"), std::string::npos)
      << list;
}

TEST_F(WineE2E, InterruptEndsWithTerminationLineAndStatus0) {
  ASSERT_NO_FATAL_FAILURE(StartServer("COM5"));
  Server().Signal(SIGINT);
  ASSERT_EQ(Server().Wait(30s), 0) << Server().Stdout();
  const std::regex tail(
      "\\{\"level\":\"error\",\"message\":\"Authentication service terminated: interrupt\"," + kTs +
      "\\}\nMain defer start$");
  EXPECT_TRUE(std::regex_search(Server().Stdout(), tail)) << Server().Stdout();
}

TEST_F(WineE2E, MissingAndVanishingPortsAreReportedAndTheServerKeepsServing) {
  // COM9 is mapped to nothing: the open fails with the system's reason.
  ASSERT_NO_FATAL_FAILURE(StartServer("COM9"));
  auto st = Open();
  EXPECT_FALSE(st.status());
  EXPECT_EQ(st.error(), "No find Device");
  EndServer();

  // The device goes away while the link is open: calls fail, the server stays up.
  ASSERT_NO_FATAL_FAILURE(Start({{}}));
  ASSERT_TRUE(Open().status()) << Server().Stdout();
  ASSERT_TRUE(Sim().Control("vanish"));
  const std::string after = Read(Frame(8, R"({"method":"info","type":"read"})"));
  EXPECT_EQ(after.find(R"("rc":0)"), std::string::npos) << after;
  ASSERT_EQ(Hello(Stub(), "still"), "stilltest");
}

TEST_F(WineE2E, ListenerPortsHeldByAnotherServerAreReportedAndItKeepsServing) {
  ASSERT_NO_FATAL_FAILURE(Start({{}}));
  ASSERT_TRUE(Open().status()) << Server().Stdout();

  // A second server finds 1883 and 3490 taken by the first (in the system's TCP listener
  // table: Windows would otherwise let it share them): each failure is reported, and it still
  // answers on its own gRPC port. (Wine does not hold a COM port exclusively as Windows does, so
  // the serial side is left out here.)
  auto opts = ServerOptions();
  const int port = FreePort();
  opts.env["KELP_AMP_GRPC_PORT"] = std::to_string(port);
  opts.env["KELP_AMP_SERIAL_PORTS"] = "COM9";
  ServerProcess second(opts);
  ASSERT_TRUE(second.WaitStdout("Authentication gRPC service started")) << second.Stdout();
  const std::string out = second.Stdout();
  EXPECT_NE(out.find(R"("level":"error","message":"Failed to listen on port MQTT")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Listen err:  "), std::string::npos) << out;
  ASSERT_EQ(Hello(*Greeter::NewStub(Connect(port)), "second"), "secondtest");
  second.Signal(SIGINT);
  EXPECT_EQ(second.Wait(30s), 0) << second.Stdout();

  // The first one still serves its link.
  EXPECT_EQ(Mixer(1, {0.5f, 0.25f}).status(), "okay");
}

// A start-up that fails (a bad setting) with standard input redirected, as in scripts
// and here, ends at once with status 1: the pause for a double-clicked window is
// reserved for a console of its own.
TEST_F(WineE2E, FailedStartWithRedirectedInputEndsWithoutWaiting) {
  const struct {
    const char* name;
    const char* value;
    const char* says;
  } cases[] = {
      {"KELP_AMP_LOG_LEVEL", "verbose", "unrecognized log level"},
      {"KELP_AMP_LISTEN", "nowhere", "KELP_AMP_LISTEN=nowhere"},
  };
  for (const auto& c : cases) {
    auto opts = ServerOptions();
    opts.launcher = {"sh", "-c", "exec wine \"$0\" \"$@\" </dev/null"};
    opts.env[c.name] = c.value;
    ServerProcess p(opts);
    EXPECT_EQ(p.Wait(60s), 1) << c.name << "\n" << p.Stdout() << p.Stderr();
    EXPECT_NE(p.Stderr().find(c.says), std::string::npos) << p.Stderr();
  }
}

// kelpctl.exe on a Chinese Windows (the code page of its `argv` is GBK there): the
// name reaches the amplifier as its GB18030 bytes. The Linux server does the encoding,
// so only kelpctl's handling of the command line is under test.
class WineKelpctl : public AmpFixture {};

TEST_F(WineKelpctl, ChinesePresetNameReachesTheAmplifier) {
  ASSERT_NO_FATAL_FAILURE(Start({{}}));
  ASSERT_TRUE(Open().status()) << Server().Stdout();
  ServerProcess::Options o;
  o.binary = KELPCTL_EXE;
  o.launcher = {"wine"};
  o.env = {{"WINEPREFIX", WinePrefix()},
           {"WINEDEBUG", "-all"},
           {"LANG", "zh_CN.UTF-8"},
           {"LC_ALL", "zh_CN.UTF-8"}};
  o.args = {"--server", "127.0.0.1:" + std::to_string(GrpcPort()), "preset", "store", "3",
            "会议室"};
  ServerProcess ctl(o);
  ASSERT_EQ(ctl.Wait(60s), 0) << ctl.Stdout() << ctl.Stderr();
  auto status = Sim().Status();
  ASSERT_TRUE(status) << status.error().Message();
  std::string name = (*status)["presets"][2]["name"].get<std::string>();
  for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(name, "bbe1d2e9cad2");  // 会议室 in GB18030
}

// The installer, silently: the service starts with the settings found in
// %ProgramData%\kelp-amp, serves, opens the link to the simulator on COM5 and stops on
// request with the termination lines in its output file; the silent uninstaller removes
// it and keeps the settings. Wine's service manager lives in the prefix's wineserver,
// which is kept up between the commands.
TEST_F(WineE2E, InstallerServiceServesAndUninstallKeepsSettings) {
  auto sim = kelp::test::AmpsimProcess::Launch();
  ASSERT_TRUE(sim) << sim.error().Message();
  ASSERT_EQ(PortName((*sim)->PtyPath(), 0), "COM5");
  const fs::path drive = fs::path(WinePrefix()) / "drive_c";
  const fs::path data = drive / "ProgramData" / "kelp-amp";
  const fs::path program = drive / "Program Files" / "kelp-amp";
  fs::create_directories(data);
  const std::string settings = "# test\r\nKELP_AMP_SERIAL_PORTS=COM5\r\n";
  {
    std::ofstream conf(data / "kelp-amp.conf", std::ios::binary);
    conf << settings;
  }
  for (const auto* name : {"kelp-amp-console.log", "swdl.log"}) fs::remove(data / name);
  // The service manager and the programs it starts outlive each command; none of them may
  // hold this test's output open (CTest waits for its end), so all output goes to a log.
  const fs::path log = fs::temp_directory_path() / "kelp-wine-installer.log";
  fs::remove(log);
  const auto wine = [&](const std::string& command) {
    return std::system(("WINEPREFIX='" + WinePrefix() + "' WINEDEBUG=-all " + command +
                        " </dev/null >>'" + log.string() + "' 2>&1")
                           .c_str());
  };
  const auto query = [&] {
    wine("wine sc query kelp-amp");
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  wine("wineserver -p 120");

  ASSERT_EQ(wine("wine '" KELP_SETUP_EXE "' /S"), 0) << query();
  ASSERT_TRUE(fs::exists(program / "kelp-amp.exe"));
  auto stub = Greeter::NewStub(Connect(5001));
  std::string hello;
  for (int i = 0; i < 120 && hello != "servicetest"; ++i) {
    hello = Hello(*stub, "service");
    if (hello != "servicetest") std::this_thread::sleep_for(500ms);
  }
  ASSERT_EQ(hello, "servicetest") << query();
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 30s);
    SerialStatus st;
    ASSERT_TRUE(stub->SerialOpen(&ctx, {}, &st).ok());
    EXPECT_TRUE(st.status()) << st.error();
  }
  EXPECT_TRUE(fs::exists(data / "swdl.log"));  // the service works in its data folder

  wine("wine net stop kelp-amp");
  std::string out;
  for (int i = 0; i < 120 && out.find("Main defer start") == std::string::npos; ++i) {
    std::this_thread::sleep_for(500ms);
    std::ifstream in(data / "kelp-amp-console.log");
    out.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(out.find(R"("message":"Authentication gRPC service started, exposed port 5001")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("message":"Authentication service terminated: interrupt")"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("Main defer start")) << out;
  for (int i = 0; i < 300 && Listening(5001); ++i) std::this_thread::sleep_for(100ms);

  // The uninstaller copies itself away and returns at once: wait for its work.
  ASSERT_EQ(wine("wine '" + (program / "uninstall.exe").string() + "' /S"), 0) << query();
  for (int i = 0; i < 120 && fs::exists(program / "kelp-amp.exe"); ++i)
    std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(program / "kelp-amp.exe"));
  EXPECT_EQ(query().find("RUNNING"), std::string::npos);
  std::ifstream kept(data / "kelp-amp.conf", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), settings);
  wine("wineserver -k");  // nothing of the prefix stays behind
}

}  // namespace
}  // namespace kelp::testing
