/*
 * Feeds CReplyReader from a scripted socket to check that reply borders come from the text and not
 * from how the bytes were split over receives. Each test queues pieces, calls Read once per
 * expected reply and compares the result; what happens after the last piece is chosen by
 * closeAtEnd.
 */
#include "service/mail/mail_reply.h"

#include <gtest/gtest.h>

#include <deque>

namespace kovan {
namespace {

// A socket that hands out prepared pieces, one per receive.
class PieceSocket : public ISocket {
 public:
  explicit PieceSocket(std::deque<std::string> pieces) : pieces_(std::move(pieces)) {}
  uint32_t Send(const char*, size_t) override { return 0; }
  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    // Out of pieces, the socket either reports a close (result 0 with nothing received) or acts as
    // a server that fell silent.
    if (pieces_.empty()) return closeAtEnd ? (*received = 0, 0u) : kNetTimedOut;
    std::string& p = pieces_.front();
    const size_t n = std::min(capacity, p.size());
    p.copy(buffer, n);
    // What did not fit the caller's buffer stays at the front for the next receive.
    p.erase(0, n);
    if (p.empty()) pieces_.pop_front();
    *received = n;
    ++receives;
    return 0;
  }
  bool closeAtEnd = false;
  int receives = 0;

 private:
  std::deque<std::string> pieces_;
};

TEST(ReplyReader, WholeRepliesAcrossAndWithinReceives) {
  struct Case {
    const char* name;
    std::deque<std::string> pieces;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {"one line", {"220 ready\r\n"}, {"220 ready\r\n"}},
      {"split code", {"2", "20 re", "ady\r", "\n"}, {"220 ready\r\n"}},
      {"multi-line split", {"250-a\r\n250-", "b\r\n", "250 c\r\n"}, {"250-a\r\n250-b\r\n250 c\r\n"}},
      {"two replies in one receive", {"250 ok\r\n354 go\r\n"}, {"250 ok\r\n", "354 go\r\n"}},
      {"bare code line", {"250-x\r\n250\r\n"}, {"250-x\r\n250\r\n"}},
      {"LF only", {"221 bye\n"}, {"221 bye\n"}},
  };
  for (const Case& c : cases) {
    PieceSocket socket(c.pieces);
    CReplyReader reader(socket, CReplyReader::Kind::kSmtp);
    // One reader serves the whole case, so bytes left over from one reply must turn up in the
    // next.
    for (const std::string& expected : c.replies) {
      std::string reply;
      ASSERT_EQ(reader.Read(&reply), 0u) << c.name;
      EXPECT_EQ(reply, expected) << c.name;
    }
  }
}

TEST(ReplyReader, Pop3RepliesAreOneLine) {
  // The first receive also brings "+O", which has to wait in the reader until the rest of the
  // second reply comes.
  PieceSocket socket({"+OK a-b\r\n+O", "K second\r\n"});
  CReplyReader reader(socket, CReplyReader::Kind::kPop3);
  std::string reply;
  ASSERT_EQ(reader.Read(&reply), 0u);
  EXPECT_EQ(reply, "+OK a-b\r\n");
  ASSERT_EQ(reader.Read(&reply), 0u);
  EXPECT_EQ(reply, "+OK second\r\n");
}

TEST(ReplyReader, IncompleteRepliesFail) {
  PieceSocket silent({"250-more to come\r\n"});
  CReplyReader a(silent, CReplyReader::Kind::kSmtp);
  // A marker to show that a failed Read leaves *reply alone.
  std::string reply = "untouched";
  EXPECT_EQ(a.Read(&reply), kNetTimedOut);
  EXPECT_EQ(reply, "untouched");

  PieceSocket closing({"220 no line end"});
  closing.closeAtEnd = true;
  CReplyReader b(closing, CReplyReader::Kind::kSmtp);
  EXPECT_EQ(b.Read(&reply), kNetConnReset);

  // 67584 bytes without a line end. The reader takes 1024 at a time and gives up at 66560, with
  // pieces still left, so the error comes from the length limit; running out would give
  // kNetTimedOut here.
  PieceSocket flood({std::string(kMaxReplyLength + 2048, 'x')});
  CReplyReader c(flood, CReplyReader::Kind::kSmtp);
  EXPECT_EQ(c.Read(&reply), kNetConnReset);
}

TEST(ReplyReader, CodeComparisonIgnoresCase) {
  EXPECT_TRUE(ReplyIs("+ok fine\r\n", "+OK"));
  EXPECT_TRUE(ReplyIs("250 ok\r\n", "250"));
  EXPECT_FALSE(ReplyIs("-ERR\r\n", "+OK"));
  EXPECT_FALSE(ReplyIs("25", "250"));
}

}  // namespace
}  // namespace kovan
