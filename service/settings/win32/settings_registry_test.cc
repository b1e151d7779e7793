// The settings store on the real registry, read back with the plain API.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "common/report.h"
#include "common/win32/handles.h"
#include "common/win32/registry_win32.h"
#include "service/settings/settings_store.h"

namespace kovan {
namespace {

// A key of these tests (one per edition, as both test programs run at once);
// the same layout as the product's key.
constexpr const char* kKey =
    KOVAN_MONITOR_EDITION ? "SOFTWARE\\KovanTests\\Settings-pelkar\\MON" : "SOFTWARE\\KovanTests\\Settings-navlix\\MON";

// Runs the settings store on a test key under HKEY_LOCAL_MACHINE, so the account running it needs
// write access there. Raw and its two helpers read the values around the store, which keeps a
// mistake made alike in storing and loading from going unnoticed.
class Win32SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetReporting({&messages_, &events_, nullptr});
    // Removes what an interrupted run may have left, since the test starts by expecting no key.
    // The result is ignored because the key is normally absent.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kKey);
    SetReporting(previous_);
  }

  // Reads a value with RegGetValueA, independent of the store's own reading.
  bool Raw(const char* name, DWORD* type, std::string* data) {
    CKeyHolder key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return false;
    char buffer[4096];
    DWORD length = sizeof(buffer);
    // The data comes back exactly as stored, with no NUL added, so the length shows whether the
    // store wrote one.
    const LONG e = RegQueryValueExA(key.Get(), name, nullptr, type, reinterpret_cast<BYTE*>(buffer), &length);
    if (e != ERROR_SUCCESS) return false;
    data->assign(buffer, length);
    return true;
  }
  std::string RawString(const char* name) {
    DWORD type = 0;
    std::string data;
    if (!Raw(name, &type, &data) || type != REG_SZ) return "(none)";
    return data;
  }
  // 0xFFFFFFFF stands for a value that is missing or of another type or size; a stored 0xFFFFFFFF
  // would look the same.
  DWORD RawDword(const char* name) {
    DWORD type = 0;
    std::string data;
    if (!Raw(name, &type, &data) || type != REG_DWORD || data.size() != 4) return 0xFFFFFFFF;
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    return v;
  }

  CTableMessageSource messages_{ServiceMessageTable()};
  CEventRecorder events_;
  Reporting previous_;
  CWin32Registry registry_;
  // Declared after registry_, which it is built from: members are initialized in order of
  // declaration.
  CSettingsStore store_{registry_, kKey};
};

// One long sequence in which later steps build on the key and values left by earlier ones, so
// their order matters.
TEST_F(Win32SettingsTest, StoreAndLoadOnTheRealRegistry) {
  // No key: the service reports and creates nothing.
  uint32_t interval = 1;
  EXPECT_FALSE(store_.LoadInterval(&interval));
  EXPECT_FALSE(store_.StoreInterval(3000));
  // One event for each of the two failed calls; the first carries error 2, file not found.
  ASSERT_EQ(events_.Events().size(), 2u);
  EXPECT_EQ(events_.Events()[0].strings[1], "2");
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &probe), ERROR_FILE_NOT_FOUND);

  ASSERT_EQ(CreateSettingsKey(registry_, nullptr, kKey), kErrorSuccess);
  EXPECT_EQ(RawDword("Interval"), 5000u);
  EXPECT_TRUE(store_.StoreInterval(1000000));
  EXPECT_EQ(RawDword("Interval"), 1000000u);
  ASSERT_TRUE(store_.LoadInterval(&interval));
  EXPECT_EQ(interval, 1000000u);

  KOVANINFO records[2];
  std::memset(records, 0, sizeof(records));
  records[0].byDrive = 1;
  records[1].byDrive = 3;
  EXPECT_TRUE(store_.StoreDevice(DeviceMask(records, 2)));
  // Each drive number sets its own bit: drives 1 and 3 give 2 + 8 = 10.
  EXPECT_EQ(RawDword("Device"), 10u);
  if (kMonitorEdition) return;

  SETTINGINFO s;
  // Clears the padding and the unused ends of the text fields too, since the structures are later
  // compared byte by byte.
  std::memset(&s, 0, sizeof(s));
  CopyField(s.m_szMailFromAddr, "monitor@x");
  // The longest address text that still loads: 2559 characters and the NUL make 2560 bytes.
  CopyField(s.m_szMailToAddr, std::string(2559, 't').c_str());
  CopyField(s.m_szSMTPServerAddr, "smtp.x");
  CopyField(s.m_szPOP3ServerAddr, "pop.x");
  CopyField(s.m_szPOP3Account, "abc");
  CopyField(s.m_szPOP3Password, std::string(255, 'p').c_str());
  s.m_nSMTPPortNo = 587;
  s.m_nPOP3PortNo = 110;
  s.m_dwPBSWait = 300;
  s.m_bPopBeforeSmtp = 1;
  s.m_dwReserved = 99;
  s.enable_mail = 1;
  EXPECT_TRUE(store_.StoreMailSetting(s));
  EXPECT_EQ(RawString("SmtpSrv"), std::string("smtp.x", 7));  // with its NUL
  EXPECT_EQ(RawString("ACCOUNT").size(), 7u);                 // 6 digits and the NUL
  // Two digits for each of the 255 characters, and the NUL: 510 + 1.
  EXPECT_EQ(RawString("PASS").size(), 511u);
  EXPECT_EQ(RawDword("SmtpPort"), 587u);

  SETTINGINFO loaded;
  EXPECT_EQ(store_.LoadMailSetting(&loaded), 1);
  // The 99 put in the reserved field does not come back from the registry; the loaded structure
  // holds 0 there.
  s.m_dwReserved = 0;
  EXPECT_EQ(std::memcmp(&loaded, &s, sizeof(s)), 0);

  // One character more than the read buffer holds: that read fails.
  CKeyHolder key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, key.Put()), ERROR_SUCCESS);
  const std::string tooLong(2560, 't');
  // Written around the store: 2560 characters and the NUL are 2561 bytes, one too many for the
  // read.
  RegSetValueExA(key.Get(), "ToAddr", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()), 2561);
  // A missing value is no error, so the single event expected below belongs to "ToAddr".
  RegDeleteValueA(key.Get(), "PopBeforeSmtp");
  key.Reset();
  events_.Clear();
  EXPECT_EQ(store_.LoadMailSetting(&loaded), 0);
  // Only the field that failed is emptied; the values after it are still read.
  EXPECT_STREQ(loaded.m_szMailToAddr, "");
  EXPECT_STREQ(loaded.m_szPOP3ServerAddr, "pop.x");
  ASSERT_EQ(events_.Events().size(), 1u);
  EXPECT_EQ(events_.Events()[0].strings[1], std::to_string(ERROR_MORE_DATA));

  SCHEDULEINFO sched{};
  sched.dwEnable = 1;
  sched.dwSat = 1;
  sched.dwHour = 4;
  EXPECT_TRUE(store_.StoreSchedule(sched));
  EXPECT_EQ(RawDword("ActRprSat"), 1u);
  // Days left at zero in the structure are written as 0, not left out.
  EXPECT_EQ(RawDword("ActRprFri"), 0u);
  SCHEDULEINFO back;
  EXPECT_EQ(store_.LoadSchedule(&back), 1);
  EXPECT_EQ(std::memcmp(&back, &sched, sizeof(sched)), 0);
  EXPECT_TRUE(store_.StoreTempShutdown(1));
  // Starts at 0 so that the 1 checked below can only come from the load.
  uint32_t sw = 0;
  EXPECT_EQ(store_.LoadTempShutdown(&sw), 1);
  EXPECT_EQ(sw, 1u);
}

}  // namespace
}  // namespace kovan
