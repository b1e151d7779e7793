/*
 * Plays a plain SMTP or POP3 server in memory: Send records and answers what the client wrote, and
 * Receive hands out the queued replies. The behaviour found for the port sets how the server
 * misbehaves, such as refusing a command, staying quiet or answering byte by byte. Sockets log
 * into the network under its mutex up to their destruction, so the network must outlive them.
 */
#include "service/mail/mail_fake.h"

namespace kovan::testing {

class FakeSocket : public ISocket {
 public:
  FakeSocket(FakeNetwork& net, size_t index, const ServerBehaviour& b) : net_(net), index_(index), b_(b) {
    if (b_.pop3) {
      Queue("+OK fake POP3 ready\r\n");
    } else {
      Reply("220", "fake ready");
    }
    // Set only after the greeting, so a mute server still greets and then falls quiet, while a
    // silent one never says anything.
    greeted_ = true;
  }
  ~FakeSocket() override {
    std::lock_guard<std::mutex> lock(net_.mutex_);
    net_.log_[index_].closeTick = net_.clock_.TickCount();
  }

  uint32_t Send(const char* data, size_t length) override {
    {
      std::lock_guard<std::mutex> lock(net_.mutex_);
      net_.log_[index_].received.append(data, length);
    }
    input_.append(data, length);
    for (;;) {
      if (inData_) {
        const size_t end = input_.find("\r\n.\r\n");
        if (end == std::string::npos) return 0;
        {
          std::lock_guard<std::mutex> lock(net_.mutex_);
          net_.log_[index_].message = input_.substr(0, end + 2);
        }
        input_.erase(0, end + 5);
        inData_ = false;
        // A refusal of "." rejects the message after its content has been received and logged.
        if (b_.refuse == ".") {
          Queue(b_.refuseReply + "\r\n");
        } else {
          Reply("250", "queued");
        }
        continue;
      }
      const size_t lf = input_.find("\r\n");
      if (lf == std::string::npos) return 0;
      const std::string line = input_.substr(0, lf);
      input_.erase(0, lf + 2);
      {
        std::lock_guard<std::mutex> lock(net_.mutex_);
        net_.log_[index_].commands.push_back(line);
      }
      Answer(line);
    }
  }

  uint32_t Receive(char* buffer, size_t capacity, size_t* received) override {
    if (output_.empty()) return kNetTimedOut;  // a server with nothing to say
    if (b_.trickleMs != 0) {
      // With trickleMs at 50, the 8 bytes of "250 ok\r\n" take 8 calls and 400 ms of the network's
      // clock.
      net_.clock_.Sleep(b_.trickleMs);
      *received = TakeOutput(&output_, 1, buffer, capacity);
      return 0;
    }
    *received = TakeOutput(&output_, b_.chunk, buffer, capacity);
    return 0;
  }

 private:
  void Queue(const std::string& text) {
    if (!b_.silent && !(b_.mute && greeted_)) output_ += text;
  }
  void Reply(const std::string& code, const std::string& text) {
    // Continuation lines carry a dash; the line with a blank after the code ends the reply.
    if (b_.multiLine) Queue(code + "-first\r\n" + code + "-second\r\n");
    Queue(code + " " + text + "\r\n");
  }
  void Answer(const std::string& line) {
    const std::string verb = line.substr(0, line.find(' '));
    if (b_.pop3) {
      if (verb == "PASS" && b_.wrongPass) {
        Queue("-ERR [AUTH] Authentication failed.\r\n");
      } else {
        Queue("+OK\r\n");
      }
      return;
    }
    // Compares the whole line, so only HELO without a host name gets this answer.
    if (line == "HELO" && b_.helo501) return Reply("501", "Syntax: HELO hostname");
    // Comes before DATA, so a refused DATA does not switch to reading a message.
    if (!b_.refuse.empty() && verb == b_.refuse) return Queue(b_.refuseReply + "\r\n");
    if (verb == "EHLO" && b_.eightBitMime) return Queue("250-fake\r\n250 8BITMIME\r\n");
    if (verb == "DATA") {
      inData_ = true;
      return Reply("354", "go ahead");
    }
    if (verb == "QUIT") return Reply("221", "bye");
    Reply("250", "ok");
  }

  FakeNetwork& net_;
  size_t index_;
  ServerBehaviour b_;
  std::string input_;
  std::string output_;
  bool inData_ = false;
  bool greeted_ = false;
};

uint32_t FakeNetwork::Connect(const char* host, uint16_t port, uint32_t timeoutMs, SocketPtr* socket) {
  // Counted before the wait, so a connect held at the gate already shows.
  ++connectsStarted;
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting releases the mutex. After 60 seconds the connect goes on even if the gate is still
  // closed.
  gate_.wait_for(lock, std::chrono::seconds(60), [this] { return gateOpen_; });
  ServerBehaviour b;
  for (const auto& [p, behaviour] : behaviours_) {
    // No break: the last entry for a port wins, and a port without one gets the default behaviour.
    if (p == port) b = behaviour;
  }
  // A refused connect leaves no log entry.
  if (b.refuseConnect) return kNetConnRefused;
  ConnectionLog entry;
  entry.host = host;
  entry.port = port;
  entry.tick = clock_.TickCount();
  log_.push_back(entry);
  const size_t index = log_.size() - 1;
  lock.unlock();
  *socket = std::make_unique<FakeSocket>(*this, index, b);
  return 0;
}

}  // namespace kovan::testing
