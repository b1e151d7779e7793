// Enclosures that come and go while the service runs: given-up ones probed
// again with a growing wait, new ones found, and a hung one that holds up
// nobody else.
#include <gtest/gtest.h>

#include "service/engine/engine_fixture_test.h"
#include "service/engine/notification.h"

namespace kovan {
namespace {

class LifecycleTest : public EngineThreadTest {
 protected:
  // Opens of one drive so far.
  int Opens(unsigned drive) {
    int n = 0;
    for (const SimCommand& c : sim_.Commands()) n += c.kind == SimCommand::kOpen && c.drive == drive;
    return n;
  }
  // Array block reads (the last read of a poll) of one drive so far.
  int LastReads(unsigned drive) {
    int n = 0;
    for (const SimCommand& c : sim_.Commands())
      n += c.kind == SimCommand::kRead && c.drive == drive && c.Describe() == std::to_string(drive) + ":read e5";
    return n;
  }
  std::string Answers(unsigned drive) {
    std::string text;
    LoadMessageText(&text, MSG_ENCLOSURE_ANSWERS_AGAIN, "PhysicalDrive" + std::to_string(drive));
    return text;
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const RecordedEvent& e : events_.Events()) n += !e.strings.empty() && e.strings[0] == text;
    return n;
  }
};

TEST_F(LifecycleTest, GivenUpEnclosureIsProbedWithAGrowingWaitAndRejoins) {
  Set(1, Enclosure());
  Set(3, Enclosure());
  Start();
  SimDrive three = sim_.Scenario().drives[3];
  Set(3, SimDrive());  // gone
  engine_->MonitorStatus();
  ASSERT_EQ(uint32_t{engine_->Records()[1].dwError}, 2u);
  ASSERT_EQ(engine_->Records()[1].byDrive, 3);

  // Probed at the next pass, then 1, 2, 4, 8, 15 and 15 minutes apart; a
  // pass a second before a probe is due leaves the drive alone.
  int opens = Opens(3);
  engine_->MonitorStatus();
  EXPECT_EQ(Opens(3), opens + 1);
  for (uint32_t wait : {60000u, 120000u, 240000u, 480000u, 900000u, 900000u}) {
    opens = Opens(3);
    clock_.Advance(wait - 1000);
    engine_->MonitorStatus();
    EXPECT_EQ(Opens(3), opens) << wait;
    clock_.Advance(1000);
    engine_->MonitorStatus();
    EXPECT_EQ(Opens(3), opens + 1) << wait;
  }
  // Still given up with its error, the slot kept.
  EXPECT_EQ(uint32_t{engine_->Records()[1].dwError}, 2u);
  EXPECT_EQ(R().Count, 2);

  // It comes back: at the next probe it is monitored again, in its slot,
  // from a fresh record, and says so once.
  Set(3, three);
  clock_.Advance(900000);
  engine_->MonitorStatus();
  const std::vector<KOVANINFO> records = engine_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].byDrive, 1);
  EXPECT_EQ(records[1].byDrive, 3);
  EXPECT_EQ(uint32_t{records[1].dwError}, 0u);
  EXPECT_EQ(records[1].StatusBlock[0], 0xE1);
  EXPECT_EQ(Count(Answers(3)), 1);

  // Its next failure raises the usual alert.
  const uint32_t errorId = ErrorId();
  Change(3, [](SimEnclosure& e) { e.disks[1].flags |= kHddError; });
  engine_->MonitorStatus();
  EXPECT_EQ(ErrorId(), errorId + 1);
  EXPECT_NE(Entry(1), Zero());
}

TEST_F(LifecycleTest, FlappingEnclosureIsBoundedInProbesAndEvents) {
  Set(0, Enclosure());
  Set(4, Enclosure());
  Start();
  const SimDrive four = sim_.Scenario().drives[4];
  // For two hours of passes every 5 s the drive is there for four passes
  // and gone for three.
  const int passes = 2 * 3600 / 5;
  for (int i = 0; i < passes; ++i) {
    Set(4, i % 7 < 4 ? four : SimDrive());
    clock_.Advance(5000);
    engine_->MonitorStatus();
  }
  // Without the growing wait it would rejoin in every round of seven passes
  // (about 200 times).
  const int rejoined = Count(Answers(4));
  EXPECT_GE(rejoined, 2);
  EXPECT_LE(rejoined, 15);
  EXPECT_LE(Opens(4), 3 * passes / 10);
  // Drive 0 was polled at every pass meanwhile.
  int reads0 = 0;
  for (const SimCommand& c : sim_.Commands()) reads0 += c.kind == SimCommand::kRead && c.drive == 0;
  EXPECT_GT(reads0, 0);
}

TEST_F(LifecycleTest, NewEnclosureIsFoundAtThePeriodAndOnADeviceArrival) {
  Set(3, Enclosure());
  Start();
  ASSERT_EQ(R().Count, 1);
  // Drive 6 is attached: not looked for before ten minutes have passed.
  Set(6, Enclosure(kStatusRebuilding));
  clock_.Advance(599000);
  engine_->MonitorStatus();
  EXPECT_EQ(R().Count, 1);
  clock_.Advance(1000);
  engine_->MonitorStatus();
  ASSERT_EQ(R().Count, 2);
  std::vector<KOVANINFO> records = engine_->Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].byDrive, 6);
  EXPECT_EQ(Entry(1)[0], 0x26);  // rebuilding, drive 6: through the normal pass
  std::string found;
  LoadMessageText(&found, MSG_ENCLOSURE_FOUND, "PhysicalDrive6", "TORVNX  VORTEQ RAID HDD", "1.20");
  EXPECT_EQ(Count(found), 1);

  // A device arrival: drive 0 is found at the next pass, in the first free
  // slot (after the others), and an ordinary disk is not taken.
  SimDrive disk;
  disk.kind = SimDriveKind::kDisk;
  disk.model = kSimDefaultDiskModel;
  disk.revision = kSimDefaultDiskRevision;
  Set(8, disk);
  Set(0, Enclosure());
  engine_->PostDeviceArrival();
  engine_->MonitorStatus();
  records = engine_->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].byDrive, 0);
  // Without another arrival, nothing is looked for at the next pass.
  sim_.ClearCommands();
  engine_->MonitorStatus();
  EXPECT_EQ(Opens(8), 0);
}

TEST_F(LifecycleTest, EnclosureFoundWhileRunningIsInTheStoredDriveList) {
  Set(3, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  Set(6, Enclosure());
  engine_->PostDeviceArrival();
  // The look runs beside the pass and is applied by the next one.
  ExpectWaitUntil(t0 + 3000);
  clock_.Advance(3000);
  // (A refresh just before a pass moves the next one nearer: follow the
  // passes, not their ticks.)
  for (int i = 0; i < 5 && R().Count < 2; ++i) {
    const uint64_t passes = Passes();
    clock_.Advance(5000);
    for (int k = 0; k < 60000 && Passes() == passes; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(R().Count, 2);
  StopEngine();
  EXPECT_EQ(registry_.GetDword(kRegistryKey, "Device"), (1u << 3) | (1u << 6));
}

TEST_F(LifecycleTest, TableHoldsAtMostTenEnclosures) {
  for (unsigned d = 0; d < 9; ++d) Set(d, Enclosure());
  Start();
  ASSERT_EQ(R().Count, 9);
  Set(9, Enclosure());
  engine_->PostDeviceArrival();
  engine_->MonitorStatus();
  ASSERT_EQ(R().Count, 10);
  // A full table looks for nothing more.
  sim_.ClearCommands();
  engine_->PostDeviceArrival();
  clock_.Advance(600000);
  engine_->MonitorStatus();
  for (const SimCommand& c : sim_.Commands()) EXPECT_NE(c.kind, SimCommand::kIdentify) << c.Describe();
  PIPERESPONSE r{};
  std::vector<KOVANINFO> records(kMaxEnclosures);
  engine_->GetStatus(&r, records);
  EXPECT_EQ(r.Count, 10);
  EXPECT_EQ(records[9].byDrive, 9);
}

TEST_F(LifecycleTest, HungEnclosureHoldsUpNoOtherAndRejoinsWhenItAnswers) {
  Set(0, Enclosure());
  Set(1, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  // Drive 1's next status read does not return within the test's passes.
  constexpr uint32_t kHang = 100000000;
  sim_.Update([](SimScenario& s) {
    s.drives[1].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kDelay, kHang, 1});
  });
  clock_.Advance(3000);
  ExpectWaitUntil(t0 + 3000 + kHang);  // the poll is inside the read
  // Drive 0's poll of this pass is in (its last read done) before the
  // clock moves on, so it counts as quick.
  for (int i = 0; i < 60000 && LastReads(0) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The pass waits for drive 1 at most an interval.
  clock_.Advance(5000);
  ExpectWaitUntil(t0 + 8000 + 5000);
  EXPECT_EQ(Passes(), 2u);

  // Passes go on at the interval, and drive 0's failure is seen at once.
  Change(0, [](SimEnclosure& e) { e.disks[1].flags |= kHddError; });
  Change(1, [](SimEnclosure& e) { e.status = kStatusRebuilding; });
  clock_.Advance(5000);
  ExpectWaitUntil(t0 + 13000 + 5000);
  EXPECT_EQ(Passes(), 3u);
  EXPECT_NE(Entry(0), Zero());
  EXPECT_EQ(Entry(1)[0], 0x01);  // normal, drive 1: as before the hang
  clock_.Advance(5000);
  ExpectWaitUntil(t0 + 18000 + 5000);
  EXPECT_EQ(Passes(), 4u);

  // The read returns: drive 1 is applied again, its rebuild seen.
  clock_.Advance(kHang);
  for (int i = 0; i < 6 && Entry(1)[0] != 0x21; ++i) {
    ExpectWaitUntil(clock_.TickCount() + 5000);
    const uint64_t passes = Passes();
    clock_.Advance(5000);
    WaitForPasses(passes + 1);
  }
  EXPECT_EQ(Entry(1)[0], 0x21);
  EXPECT_EQ(uint32_t{engine_->Records()[1].dwError}, 0u);
}

TEST_F(LifecycleTest, ResultsAreAppliedInSlotOrderWhateverOrderTheyComeIn) {
  Set(2, Enclosure());
  Set(5, Enclosure());
  const uint32_t t0 = clock_.TickCount();
  Start(true);
  ExpectWaitUntil(t0 + 3000);
  // A disk fails in both; drive 2's status read now takes 400 ms, so drive
  // 5's result is in first.
  sim_.Update([](SimScenario& s) {
    s.drives[2].faults.push_back({SimTarget::kRead, 0xE1, SimFaultKind::kDelay, 400, 1});
    s.drives[2].enclosure.disks[1].flags |= kHddError;
    s.drives[5].enclosure.disks[1].flags |= kHddError;
  });
  clock_.Advance(3000);
  ExpectWaitUntil(t0 + 3400);  // drive 2 inside its read
  for (int i = 0; i < 60000 && LastReads(5) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock_.Advance(400);
  WaitForPasses(2);
  EXPECT_EQ(Entry(0)[0] & 0x0F, 2);
  EXPECT_EQ(Entry(1)[0] & 0x0F, 5);
  EXPECT_NE(Entry(0), Entry(1));
#if !KOVAN_MONITOR_EDITION
  std::string text;
  for (int i = 0; i < 60000 && text.empty(); ++i) {
    {
      std::lock_guard<std::mutex> guard(mail_.mutex);
      if (!mail_.notifications.empty()) text = mail_.notifications[0];
    }
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const size_t two = text.find("PhysicalDrive2"), five = text.find("PhysicalDrive5");
  ASSERT_NE(two, std::string::npos) << text;
  ASSERT_NE(five, std::string::npos) << text;
  EXPECT_LT(two, five) << text;
#endif
}

}  // namespace
}  // namespace kovan
