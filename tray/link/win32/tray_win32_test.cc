// The tray program's Win32 side under Wine: its string table as LoadString
// reads it from navlix-u.exe, and the link's pipe client and host against a
// real named pipe of the test's own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/records.h"
#include "common/win32/handles.h"
#include "common/win32/message_table_check.h"
#include "common/win32/string_table_check.h"
#include "common/win32/win32_reporting.h"
#include "resources/navlix-u/resource.h"
#include "tray/base/tray_messages.h"
#include "tray/link/link.h"
#include "tray/link/link_fake.h"
#include "tray/link/win32/link_win32.h"

namespace kovan::tray {
namespace {

using testing::CFakeService;
using testing::CTrayReportingScope;

TEST(TrayWin32Messages, StringTableMatchesSource) {
  static HMODULE module = kovan::testing::LoadProgramAsData("navlix-u.exe");
  const auto tables =
      kovan::testing::ParseStringTables(kovan::testing::ReadSourceFile("resources/navlix-u/navlix-u.rc"),
                                        kovan::testing::ReadSourceFile("resources/navlix-u/resource.h"));
  ASSERT_EQ(tables.size(), 2u);
  for (const auto& [language, texts] : tables) EXPECT_FALSE(texts.empty()) << language;
  // The table's first and last string.
  kovan::testing::ExpectModuleMatchesStringTables(module, tables, IDS_SMTP_SERVER_DOUBLE_BYTE, IDS_NO_RECIPIENT,
                                                  kovan::testing::ExpectedTestLanguage());
}

// A pipe server of the test's own, under a name no other test uses.
class PipeServer {
 public:
  explicit PipeServer(CFakeService& service)
      : name_("\\\\.\\pipe\\KovanMonTrayTest" + std::to_string(GetCurrentProcessId())), service_(service) {
    pipe_.Reset(
        CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
  }
  ~PipeServer() {
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return static_cast<bool>(pipe_); }
  const char* Name() const { return name_.c_str(); }

  // Runs body on the server's thread with the pipe handle.
  void Run(std::function<void(HANDLE)> body) {
    thread_ = std::thread([this, body = std::move(body)] { body(pipe_.Get()); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Serves one connection, writing the answer in pieces of chunk bytes.
  void ServeOnce(size_t chunk) {
    thread_ = std::thread([this, chunk] {
      if (!ConnectNamedPipe(pipe_.Get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      std::string request(sizeof(PIPEREQUEST), '\0');
      DWORD total = 0;
      while (total < request.size()) {
        DWORD n = 0;
        if (!ReadFile(pipe_.Get(), &request[total], static_cast<DWORD>(request.size() - total), &n, nullptr) ||
            n == 0) {
          break;
        }
        total += n;
      }
      const std::string answer = service_.Answer(request);
      for (size_t at = 0; at < answer.size(); at += chunk) {
        DWORD n = 0;
        const size_t len = answer.size() - at < chunk ? answer.size() - at : chunk;
        WriteFile(pipe_.Get(), answer.data() + at, static_cast<DWORD>(len), &n, nullptr);
        Sleep(5);
      }
      FlushFileBuffers(pipe_.Get());
      DisconnectNamedPipe(pipe_.Get());
    });
  }

 private:
  std::string name_;
  CFakeService& service_;
  CHandleHolder pipe_;
  std::thread thread_;
};

// The link's pipe to the test's own server. While another test runs the
// product's service in the same Wine prefix, the link's identity check would
// refuse this server (it is the test, not that service): the test's pipe
// knows no service. The identity check has tests of its own (link_test.cc).
class CTestServerPipe : public CWin32LinkPipe {
 public:
  using CWin32LinkPipe::CWin32LinkPipe;
  ServiceStatus QueryService() override { return {ServiceState::kNotApplicable, 0}; }
};

TEST(TrayWin32Link, StatusPollOverARealPipeInPieces) {
  CTrayReportingScope reporting;
  CFakeService service;
  service.Set(7, 3, 2, 2500, 4000);
  service.records[1].byDrive = 5;
  PipeServer server(service);
  ASSERT_TRUE(server.Ok()) << GetLastError();
  server.ServeOnce(1000);
  CTestServerPipe pipe(server.Name());
  CWin32LinkHost host;
  CMonitorLink link(pipe, host);
  ASSERT_TRUE(link.Request(CMD_STATUS)) << link.GetErrorText();
  CLinkLock lock(link);
  EXPECT_EQ(link.GetLastErrorCode(), 0u);
  EXPECT_EQ(link.GetID(), 7u);
  // Next, with the random spread that keeps trays from knocking together.
  EXPECT_GE(link.WaitTime(), 2500u);
  EXPECT_LE(link.WaitTime(), 2500u + kPollSpreadMs);
  EXPECT_EQ(link.Interval, 4000u);
  ASSERT_NE(link.GetRecord(1), nullptr);
  EXPECT_EQ(link.GetRecord(1)->byDrive, 5);
  EXPECT_TRUE(link.UpdateFlag());
  EXPECT_TRUE(link.ErrorFlag());
}

// A service that takes the request and never answers: the read gives up
// with ERROR_TIMEOUT, and closing the handle ends the connection, which the
// server sees.
TEST(TrayWin32Link, SilentServiceTimesOut) {
  CFakeService service;
  PipeServer server(service);
  ASSERT_TRUE(server.Ok()) << GetLastError();
  DWORD serverSaw = 0;
  server.Run([&serverSaw](HANDLE pipe) {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buffer[sizeof(PIPEREQUEST)];
    DWORD n = 0;
    ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr);
    // Blocks until the client goes.
    if (!ReadFile(pipe, buffer, sizeof(buffer), &n, nullptr)) serverSaw = GetLastError();
    DisconnectNamedPipe(pipe);
  });
  CTestServerPipe pipe(server.Name());
  ASSERT_EQ(pipe.Wait(5000), 0u);
  ASSERT_EQ(pipe.Open(), 0u);
  PIPEREQUEST request{};
  uint32_t done = 0;
  ASSERT_EQ(pipe.Write(&request, sizeof(request), &done, 5000), 0u);
  EXPECT_EQ(done, sizeof(request));
  PIPERESPONSE response{};
  done = 7;
  EXPECT_EQ(pipe.Read(&response, sizeof(response), &done, 300), static_cast<uint32_t>(ERROR_TIMEOUT));
  EXPECT_EQ(done, 0u);
  pipe.Close();
  server.Join();
  EXPECT_EQ(serverSaw, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(TrayWin32Link, MissingPipeIsConnectErrorTwo) {
  CTrayReportingScope reporting;
  CWin32LinkPipe pipe("\\\\.\\pipe\\KovanMonTrayTestNobody");
  CWin32LinkHost host;
  CMonitorLink link(pipe, host);
  EXPECT_FALSE(link.Request(CMD_STATUS));
  CLinkLock lock(link);
  EXPECT_EQ(link.GetLastErrorCode(), 2u);
  EXPECT_EQ(link.GetErrorText().rfind("Failed to connect service program.\r\n\r\nWaitNamedPipe()\r\n\r\nError(2): ", 0),
            0u);
}

TEST(TrayWin32Link, HostEventsLowestSlotWins) {
  CWin32LinkHost host;
  for (int slot = 0; slot < 6; ++slot) ASSERT_EQ(host.CreateEvent(slot), 0u);
  uint32_t error = 0;
  EXPECT_EQ(host.WaitAny(0, &error), kWaitTimeout);
  ASSERT_EQ(host.SetEvent(4), 0u);
  ASSERT_EQ(host.SetEvent(2), 0u);
  EXPECT_EQ(host.WaitAny(1000, &error), 2);
  // Manual reset: still set until reset.
  EXPECT_EQ(host.WaitAny(0, &error), 2);
  ASSERT_EQ(host.ResetEvent(2), 0u);
  EXPECT_EQ(host.WaitAny(0, &error), 4);
  bool ran = false;
  ASSERT_EQ(host.StartThread([&ran] { ran = true; }), 0u);
  EXPECT_EQ(host.JoinThread(10000), 0u);
  EXPECT_TRUE(ran);
  host.CloseThread();
  host.CloseEvents();
  EXPECT_FALSE(host.HasEvent(0));
}

}  // namespace
}  // namespace kovan::tray
