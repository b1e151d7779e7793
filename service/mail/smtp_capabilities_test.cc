/*
 * Checks the two helpers that the submission dialogue builds on: the reading of an EHLO reply and
 * the encoding of credentials. Both run from tables or fixed texts, with no server and no network.
 */
#include "service/mail/smtp_capabilities.h"

#include <gtest/gtest.h>

#include "service/mail/smtp_auth.h"

namespace kovan {
namespace {

TEST(EhloReply, OffersInAnyCaseAndForm) {
  struct Case {
    const char* reply;
    bool startTls;
    bool plain;
    bool login;
  };
  for (const Case& c : {
           // The flags stand in the order STARTTLS, PLAIN, LOGIN. The rows with X-STARTTLS,
           // AUTH-PLAIN and XAUTH show that a keyword must match as a whole word, not as a part of
           // one.
           Case{"250-mx.example.test greets nas01\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n", true,
                true, true},
           Case{"250-mx\r\n250-starttls\r\n250 auth login\r\n", true, false, true},
           Case{"250-mx\r\n250-AUTH=LOGIN PLAIN\r\n250 8BITMIME\r\n", false, true, true},  // the old form
           Case{"250-mx\r\n250-AUTH  GSSAPI\t PlAiN\r\n250 StartTLS\r\n", true, true, false},
           Case{"250-mx\n250-STARTTLS\n250 AUTH PLAIN\n", true, true, false},  // bare line feeds
           Case{"250-mx\r\n250 AUTH CRAM-MD5 XOAUTH2\r\n", false, false, false},
           Case{"250-mx\r\n250-X-STARTTLS\r\n250-AUTH-PLAIN\r\n250 XAUTH LOGIN\r\n", false, false, false},
           Case{"250 STARTTLS AUTH PLAIN\r\n", false, false, false},  // one line: the server's name only
           Case{"250-STARTTLS\r\n250 HELP\r\n", false, false, false},
           Case{"", false, false, false},
       }) {
    const SmtpCapabilities caps = ParseEhloReply(c.reply);
    EXPECT_EQ(caps.startTls, c.startTls) << c.reply;
    EXPECT_EQ(caps.authPlain, c.plain) << c.reply;
    EXPECT_EQ(caps.authLogin, c.login) << c.reply;
  }
}

TEST(SmtpAuth, Base64OfTheStandardVectors) {
  struct Case {
    std::string bytes;
    const char* text;
  };
  // The last input holds a NUL, so its length of 4 is given; from the bare literal the string
  // would end after one byte. Its result also uses "/" and "+", the last two letters of the
  // alphabet.
  for (const Case& c :
       {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"}, Case{"foob", "Zm9vYg=="},
        Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xff\x00\xfe\x80", 4), "/wD+gA=="}}) {
    EXPECT_EQ(Base64(c.bytes), c.text) << c.text;
  }
}

TEST(SmtpAuth, PlainResponseAndLoginAnswers) {
  // The example exchange of the PLAIN mechanism's definition.
  EXPECT_EQ(AuthPlainCommand("tim", "tanstaaftanstaaf"), "AUTH PLAIN AHRpbQB0YW5zdGFhZnRhbnN0YWFm\r\n");
  EXPECT_EQ(AuthLoginAnswer("alerts@example.test"), "YWxlcnRzQGV4YW1wbGUudGVzdA==\r\n");
  // An empty text still makes a line, so the server gets an answer.
  EXPECT_EQ(AuthLoginAnswer(""), "\r\n");
}

}  // namespace
}  // namespace kovan
