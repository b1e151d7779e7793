// Identification and discovery: version query, IDENTIFY DEVICE, the model
// table and revision classes, the scan over drives 0 to 9 and the records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/enclosure/enclosure_fake.h"
#include "service/enclosure/enclosure_ops.h"
#include "service/enclosure/kovan_status.h"

namespace kovan {
namespace {

using testing::EnclosureTest;

// Fixture for tests that identify one drive. Building a CKovanStatus only formats the device name
// and sends nothing, so a test can create the object first and let this helper load the scenario
// just before Identify runs.
class IdentifyTest : public EnclosureTest {
 protected:
  // Identifies drive 0 described by the given lines.
  void IdentifyDrive0(const std::string& lines, CKovanStatus& status, bool expectIdentified = true) {
    // The drive line has to come first: the scenario parser refuses settings before it and applies
    // those after it to the drive named last, so lines may only hold settings.
    Load("drive 0 enclosure\n" + lines);
    EXPECT_EQ(status.Identify(), expectIdentified);
  }
};

// Blank-pads a text to the fixed width in which the drive delivers it. The resize would also cut a
// text longer than width.
std::string Padded(const std::string& text, size_t width) {
  std::string s = text;
  s.resize(width, ' ');
  return s;
}

// Follows one identification from the registers sent to the texts decoded. The terminators at
// index 40 and 8 are checked separately because CheckModel compares them along with the
// characters.
TEST_F(IdentifyTest, ModelTextIsDecodedFromSwappedWords) {
  CKovanStatus status(0, sim_);
  IdentifyDrive0("model \"TORVNX  VORTEQ RAID HDD\"\nrevision \"2.20\"\n", status);
  // Trailing blanks are kept: the model's 23 characters are followed by 17 blanks.
  EXPECT_EQ(std::string(status.m_szModel), Padded("TORVNX  VORTEQ RAID HDD", 40));
  EXPECT_EQ(std::string(status.m_szRevision), "2.20    ");
  EXPECT_EQ(status.m_szModel[40], '\0');
  EXPECT_EQ(status.m_szRevision[8], '\0');
  EXPECT_EQ(sim_.CommandLog(), "0:version 0:identify");
  const auto commands = sim_.Commands();
  // The eight registers in structure order: features, sector count, sector number, cylinder low
  // and high, drive/head, command (0xEC is IDENTIFY DEVICE) and the reserved byte.
  const uint8_t identify[8] = {0x00, 1, 1, 0x00, 0x00, 0xA0, 0xEC, 0};
  EXPECT_EQ(std::memcmp(commands.back().registers, identify, 8), 0);
  EXPECT_EQ(commands.back().outSize, 528u);
  EXPECT_EQ(sim_.OpenHandles(), 0);
}

// One model and revision pair with the outcome CheckModel must give. A model can be known without
// being supported, when its revision is below the minimum of its row, but never supported without
// being known.
struct ModelCase {
  const char* model;
  const char* revision;
  bool known;
  bool supported;
  int revisionClass;  // manager edition
};

// Every case identifies successfully, even with a model that is not in the table: Identify reports
// whether the drive answered, and only the two flags tell whether the model counts.
TEST_F(IdentifyTest, ModelTableAndRevisions) {
  // The monitor edition's table holds only the first model, so the rows of the other models expect
  // known and supported to be false there.
  const bool manager = !kMonitorEdition;
  const ModelCase cases[] = {
      // The first model and its lowest supported revision.
      {"TORVNX  VORTEQ RAID HDD", "1.10", true, true, 1},
      {"TORVNX  VORTEQ RAID HDD", "1.09", true, false, 1},
      // The other models (manager edition only) and theirs.
      {"TORVENIX PELKAR-7", "1.01", manager, manager, 1},
      {"TORVENIX PELKAR-7", "1.00", manager, false, 1},
      {"TORVENIX PELKAR-9", "1.01", manager, manager, 1},
      // Near misses: letter case, the number of blanks.
      {"torvenix pelkar-7", "1.01", false, false, 1},
      {"TORVENIX  PELKAR-7", "1.01", false, false, 1},
      {"TORVNX VORTEQ RAID HDD", "2.20", false, false, 1},
      {"TORVNX  VORTEQ RAID HD", "2.20", false, false, 1},
      // Revision classes of the first model.
      {"TORVNX  VORTEQ RAID HDD", "2.09", true, true, 2},
      {"TORVNX  VORTEQ RAID HDD", "2.20", true, true, 2},
      {"TORVNX  VORTEQ RAID HDD", "2.95", true, true, 2},
      {"TORVNX  VORTEQ RAID HDD", "2.00", true, true, 1},
      {"TORVNX  VORTEQ RAID HDD", "2.08", true, true, 1},
      {"TORVNX  VORTEQ RAID HDD", "2.10", true, true, 1},
      {"TORVNX  VORTEQ RAID HDD", "2.19", true, true, 1},
      {"TORVNX  VORTEQ RAID HDD", "3.00", true, true, 1},
      // Revision classes belong to the first model only.
      {"TORVENIX PELKAR-9", "2.20", manager, manager, 1},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.revision);
    CKovanStatus status(0, sim_);
    // The quotes are needed because the scenario parser would otherwise split the model at its
    // first blank.
    IdentifyDrive0(std::string("model \"") + c.model + "\"\nrevision \"" + c.revision + "\"\n", status);
    EXPECT_EQ(status.m_bKnownModel, c.known);
    EXPECT_EQ(status.m_bSupported, c.supported);
#if !KOVAN_MONITOR_EDITION
    EXPECT_EQ(status.m_nRevisionClass, c.revisionClass);
#endif
  }
}

// Scenario lines for drive 0, whether Identify gets past the version query, and the device index
// that is left afterwards.
struct VersionCase {
  const char* lines;
  bool identified;
  int deviceIndex;
};

// The device map must have exactly one of its low four bits set. For example, 0x18 masks to 8 and
// gives index 3, while 3 has two bits set and is refused, leaving the index at its initial 0. The
// "smart no" case has a usable map but is refused for the missing SMART capability.
TEST_F(IdentifyTest, VersionQueryDecidesWhetherToIdentify) {
  const VersionCase cases[] = {
      {"device-map 1\n", true, 0},  {"device-map 2\n", true, 1},    {"device-map 4\n", true, 2},
      {"device-map 8\n", true, 3},  {"device-map 0x18\n", true, 3},  // only the low four bits count
      {"device-map 3\n", false, 0}, {"device-map 0\n", false, 0},   {"smart no\n", false, 0},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.lines);
    // The log is compared as a whole below, so commands of the previous case must not remain in
    // it.
    sim_.ClearCommands();
    CKovanStatus status(0, sim_);
    IdentifyDrive0(c.lines, status, c.identified);
    EXPECT_EQ(status.m_byDeviceIndex, c.deviceIndex);
    // A refused version query must stop the sequence before IDENTIFY DEVICE is sent.
    EXPECT_EQ(sim_.CommandLog(), c.identified ? "0:version 0:identify" : "0:version");
    EXPECT_EQ(status.m_dwError, 0u) << "a refused version query is no error";
  }
}

// Three failures, three ways to fill the error members: a failed version call keeps its own error
// code, an identify call with a driver error is turned into error 22 with the driver's number in
// the text, and an identify call without one keeps the code it returned.
TEST_F(IdentifyTest, FailedCallsLeaveTheirTexts) {
  {
    CKovanStatus status(0, sim_);
    IdentifyDrive0("fault version error 1\n", status, false);
    EXPECT_EQ(status.m_dwError, 1u);
    EXPECT_STREQ(status.m_szError, "DeviceIoControl(\\\\.\\PhysicalDrive0, DFP_GET_VERSION)");
  }
  {
    CKovanStatus status(0, sim_);
    IdentifyDrive0("fault identify drive-error 1\n", status, false);
    EXPECT_EQ(status.m_dwError, 22u);
    EXPECT_STREQ(status.m_szError, "DeviceIoControl(\\\\.\\PhysicalDrive0, SMART_RCV_DRIVE_DATA) : Drive Error 1");
  }
  {
    CKovanStatus status(0, sim_);
    IdentifyDrive0("fault identify error 1117\n", status, false);
    EXPECT_EQ(status.m_dwError, 1117u);
    EXPECT_STREQ(status.m_szError, "DeviceIoControl(\\\\.\\PhysicalDrive0, SMART_RCV_DRIVE_DATA)");
  }
  // The drive must be closed on the failure paths too.
  EXPECT_EQ(sim_.OpenHandles(), 0);
}

// Fixture for the scan over the drives and for the records built from it. The callbacks store what
// discovery reports, so the tests need neither a service manager nor real waiting.
class DiscoveryTest : public EnclosureTest {
 protected:
  // The callbacks capture the fixture, so the returned environment must not outlive the test.
  EnclosureEnv Env() {
    EnclosureEnv env;
    env.reportStartPending = [this](uint32_t hint) { pending_.push_back(hint); };
    env.sleep = [this](uint32_t ms) { sleeps_.push_back(ms); };
    env.debugOutput = [this](const char* line) { debug_ += line; };
    return env;
  }
  std::vector<uint32_t> pending_;
  std::string debug_;
  EnclosureTable table_;
  PIPERESPONSE response_;
};

// Two of the seven described drives count as enclosures. Drive 5 is included although its revision
// 1.09 is unsupported, whereas drive 9 is left out because its model differs in letter case, and
// drive 3 because it refuses the version query.
TEST_F(DiscoveryTest, EnclosuresAmongOrdinaryDisks) {
  Load(
      "drive 0 disk\n"
      "drive 1 disk\n"
      "drive 2 enclosure\nstatus degrading\n"
      "drive 3 disk\nsmart no\n"
      "drive 5 enclosure\nrevision \"1.09\"\n"
      "drive 7 disk\nmodel \"TORVENIX PELKAR-8\"\n"
      "drive 9 enclosure\nmodel \"Torvnx  Vorteq Raid Hdd\"\n");
  // Filled with a nonzero pattern, so that the zeros expected below can only come from
  // DetectEnclosures.
  std::memset(&response_, 0xEE, sizeof response_);
  ASSERT_TRUE(DetectEnclosures(sim_, table_, response_, Env()));
  ASSERT_EQ(table_.count, 2u);
  // Slots are filled without gaps in drive order, so a slot index is not a drive number.
  EXPECT_EQ(table_.slot[0]->m_nDrive, 2u);
  EXPECT_EQ(table_.slot[1]->m_nDrive, 5u);
  for (unsigned i = 2; i < kMaxEnclosures; ++i) EXPECT_EQ(table_.slot[i], nullptr);
  EXPECT_TRUE(table_.slot[0]->m_bSupported);
  EXPECT_FALSE(table_.slot[1]->m_bSupported);
  EXPECT_EQ(unsigned(response_.Count), 2u);
  EXPECT_EQ(unsigned(response_.ID), 0u) << "the response block is cleared";
  EXPECT_EQ(unsigned(response_.Summary.ErrorID), 0u);
  // One start-pending report of 3000 is expected for each of the ten drives, whether or not a
  // drive is there.
  EXPECT_EQ(pending_, std::vector<uint32_t>(10, 3000));

  // Every drive 0-9 is probed, and nothing beyond.
  unsigned opened[10] = {};
  for (const SimCommand& c : sim_.Commands()) {
    ASSERT_LT(c.drive, 10u);
    if (c.kind == SimCommand::kOpen) ++opened[c.drive];
  }
  // Only a minimum is checked because each command opens the drive anew: a drive that is
  // identified is opened at least twice, a missing one may be given up after its first open.
  for (unsigned d = 0; d < 10; ++d) EXPECT_GE(opened[d], 1u) << "drive " << d;

#if KOVAN_MONITOR_EDITION
  // No status read during discovery.
  EXPECT_EQ(sim_.CommandLog().find("read"), std::string::npos);
  // The status area still has its initial zeros, although the scenario says degrading.
  EXPECT_EQ(table_.slot[0]->Status().ArrayStatus(), 0);
#else
  // One status block read per enclosure.
  EXPECT_NE(sim_.CommandLog().find("2:identify 2:read e1"), std::string::npos);
  EXPECT_NE(sim_.CommandLog().find("5:identify 5:read e1"), std::string::npos);
  // "degrading" is the second status name of the scenario format, hence 1. The area's first byte
  // is the echoed read code, since ReadStatus copies the answer with its echo and length.
  EXPECT_EQ(table_.slot[0]->Status().ArrayStatus(), 1);
  EXPECT_EQ(table_.slot[0]->m_StatusArea[0], 0xE1);
#endif
  EXPECT_NE(debug_.find("PhysicalDrive2"), std::string::npos);
  EXPECT_TRUE(events_.Events().empty()) << "discovery reports nothing";
  EXPECT_EQ(sim_.OpenHandles(), 0);
}

TEST_F(DiscoveryTest, OtherModelsByEdition) {
  Load("drive 4 enclosure\nmodel \"TORVENIX PELKAR-7\"\nrevision \"1.01\"\n");
  ASSERT_TRUE(DetectEnclosures(sim_, table_, response_, Env()));
  EXPECT_EQ(table_.count, kMonitorEdition ? 0u : 1u);
}

// A failed status read does not remove the enclosure from the table. The manager edition keeps
// error 22 in the object without reporting an event; the monitor edition never sends the read, so
// no error arises.
TEST_F(DiscoveryTest, FailedFirstStatusReadStaysInTheObject) {
  Load("drive 3 enclosure\nfault e1 drive-error 4\n");
  ASSERT_TRUE(DetectEnclosures(sim_, table_, response_, Env()));
  ASSERT_EQ(table_.count, 1u);
#if KOVAN_MONITOR_EDITION
  EXPECT_EQ(table_.slot[0]->m_dwError, 0u);
#else
  EXPECT_EQ(table_.slot[0]->m_dwError, 22u);
#endif
  EXPECT_TRUE(events_.Events().empty());
}

// Finding nothing is a success, and CreateRecords must still hand out a non-null array for zero
// enclosures.
TEST_F(DiscoveryTest, NoEnclosureAtAll) {
  Load("drive 0 disk\n");
  ASSERT_TRUE(DetectEnclosures(sim_, table_, response_, Env()));
  EXPECT_EQ(table_.count, 0u);
  EXPECT_EQ(unsigned(response_.Count), 0u);
  std::unique_ptr<KOVANINFO[]> records;
  ASSERT_TRUE(CreateRecords(table_, records, response_, Env()));
  EXPECT_NE(records, nullptr);
}

TEST_F(DiscoveryTest, RecordsCarryIdentification) {
  Load(
      "drive 2 enclosure\nrevision \"2.20\"\nstatus rebuilding\n"
      "drive 6 enclosure\nrevision \"1.09\"\n");
  ASSERT_TRUE(DetectEnclosures(sim_, table_, response_, Env()));
  // Set to nonzero after discovery, to prove that CreateRecords clears these fields itself.
  response_.ID = 9;
  response_.Summary.ErrorID = 9;
  std::unique_ptr<KOVANINFO[]> records;
  ASSERT_TRUE(CreateRecords(table_, records, response_, Env()));
  EXPECT_EQ(unsigned(response_.ID), 0u);
  EXPECT_EQ(unsigned(response_.Summary.ErrorID), 0u);
  const KOVANINFO& a = records[0];
  EXPECT_EQ(a.byDrive, 2);
  EXPECT_EQ(std::string(a.szModel), Padded("TORVNX  VORTEQ RAID HDD", 40));
  EXPECT_EQ(std::string(a.szRevision), "2.20    ");
  EXPECT_EQ(a.bSupported, 1);
  EXPECT_EQ(records[1].byDrive, 6);
  EXPECT_EQ(records[1].bSupported, 0);
  // Status blocks stay zero until the first monitoring pass.
  for (unsigned r = 0; r < 2; ++r) {
    const uint8_t* bytes = RecordBytes(records[r]);
    // Everything from byte 52 on must be zero, even though the first enclosure is rebuilding and
    // the manager edition has already read its status: that status must not reach the record here.
    for (size_t i = 52; i < kRecordSize; ++i) ASSERT_EQ(bytes[i], 0) << "record " << r << " byte " << i;
  }
  // Drive 6, with revision 1.09, is the one that causes this debug line.
  EXPECT_NE(debug_.find("not supported"), std::string::npos);
}

}  // namespace
}  // namespace kovan
