// Runs of sorvenel through the relay to the reference archive server with a
// fault proxy between the two: at each exchange of a run in turn, the
// proxy closes both connections, stalls, or passes the request and cuts
// the answer short. Every run ends in time with one of the run's documented
// exit codes, and a run that reports a document stored has stored it,
// byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive_services.h"
#include "support/scripted_server.h"

namespace {

using testing::HasSubstr;

enum class Fault { kNone, kClose, kStall, kCutAnswer };

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kNone: return "none";
    case Fault::kClose: return "close";
    case Fault::kStall: return "stall";
    case Fault::kCutAnswer: return "cut answer";
  }
  return "?";
}

// A TCP proxy to the archive server at `serverPort` that counts exchanges
// (a request is the caller's bytes after an answer, over all connections)
// and applies `fault` at exchange `at`.
class FaultProxy {
 public:
  FaultProxy(int serverPort, Fault fault, int at)
      : serverPort_(serverPort),
        fault_(fault),
        at_(at),
        listener_([this](PeerSide& caller) { Pump(caller.fd()); }) {}

  int port() const { return listener_.port(); }
  int exchanges() const { return exchanges_.load(); }

 private:
  int ConnectToServer() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(serverPort_));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }

  // Moves bytes both ways until either side closes or the fault ends the
  // connection. A stalled connection forwards nothing more but stays open.
  void Pump(int caller) {
    const int server = ConnectToServer();
    if (server < 0) return;
    PeerSide toServer(server);
    PeerSide toCaller(caller);
    bool callerSpokeLast = false;
    bool stalled = false;
    bool cutNextAnswer = false;
    char buffer[65536];
    for (;;) {
      pollfd fds[2] = {{caller, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) break;
      if (fds[0].revents != 0) {
        const ssize_t n = recv(caller, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (stalled) continue;
        if (!callerSpokeLast && ++exchanges_ == at_) {
          if (fault_ == Fault::kClose) break;
          if (fault_ == Fault::kStall) {
            stalled = true;
            continue;
          }
          cutNextAnswer = fault_ == Fault::kCutAnswer;
        }
        callerSpokeLast = true;
        if (!toServer.Write(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (stalled) continue;
        callerSpokeLast = false;
        if (cutNextAnswer) {
          toCaller.Write(std::string_view(buffer, static_cast<std::size_t>(n) / 2));
          break;
        }
        if (!toCaller.Write(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
      }
    }
    close(server);
  }

  const int serverPort_;
  const Fault fault_;
  const int at_;
  std::atomic<int> exchanges_{0};
  ScriptedServer listener_;  // last: its threads use the members above
};

class ExchangeFaultsTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    blob_.resize(300000);
    for (std::size_t i = 0; i < blob_.size(); ++i) blob_[i] = static_cast<char>(i * 13 + i / 509);
    dir_.Write("doc.pdf", blob_);
    dir_.Write("doc.tag", "Name:Invoice 42\r\nDate:2024-01-02\r\n");
    StartServer();
    relay_ = std::make_unique<ChildProcess>();
    // A stalled exchange ends with the relay's reply timeout.
    ASSERT_TRUE(relay_->Start({QVCS_RELAY_PATH, "--port", "0", "--reply-timeout", "2"}));
    relayPort_ = ListeningPort(*relay_);
    ASSERT_NE(relayPort_, 0);
  }

  // One run through a proxy with `fault` at exchange `at`; the exchanges
  // the run made are added to `*exchanges`.
  ChildRun RunThrough(Fault fault, int at, const std::vector<std::string>& args, int* exchanges) {
    FaultProxy proxy(serverPort_, fault, at);
    std::vector<std::string> argv = {SORVENEL_PATH,
                                     "-H",
                                     "http://127.0.0.1:" + std::to_string(relayPort_),
                                     "-s",
                                     "127.0.0.1",
                                     "-o",
                                     std::to_string(proxy.port()),
                                     "-u",
                                     "alice",
                                     "-p",
                                     "secret"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto started = std::chrono::steady_clock::now();
    ChildRun run = RunChild(argv, ChildProcess::EnvironmentWith({"SORVENEL_REGISTRY=/nonexistent"}),
                            dir_.path().string());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the run did not end in time";
    *exchanges = proxy.exchanges();
    return run;
  }

  // Runs `args` once without a fault to count its exchanges, then once per
  // exchange and fault; checks how each run ended and gives the number of
  // fault cases run.
  int FaultEveryExchange(const std::vector<std::string>& args, const std::set<int>& codes) {
    int exchanges = 0;
    const ChildRun clean = RunThrough(Fault::kNone, 0, args, &exchanges);
    EXPECT_EQ(clean.status.code, 0) << clean.out << clean.err;
    EXPECT_GT(exchanges, 0);
    int cases = 0;
    for (Fault fault : {Fault::kClose, Fault::kStall, Fault::kCutAnswer}) {
      for (int at = 1; at <= exchanges; ++at) {
        SCOPED_TRACE(std::string(FaultName(fault)) + " at exchange " + std::to_string(at) + " of " +
                     std::to_string(exchanges));
        int seen = 0;
        const ChildRun run = RunThrough(fault, at, args, &seen);
        ++cases;
        EXPECT_TRUE(run.status.exited) << run.err;
        EXPECT_TRUE(codes.count(run.status.code)) << run.status.code << "\n" << run.out << run.err;
        if (run.status.code == 0) stored_.push_back(run.out);
      }
    }
    return cases;
  }

  // The store holds a document for every successful run.
  void ExpectADocumentPerSuccess() {
    const std::string dump = Dump();
    std::size_t documents = 0;
    for (std::size_t at = dump.find("document #"); at != std::string::npos;
         at = dump.find("document #", at + 1)) {
      ++documents;
    }
    EXPECT_GE(documents, stored_.size());
  }

  // A document for every successful run, and every handle a successful run
  // printed names a stored BLOB with the file's bytes.
  void ExpectReportedDocumentsStored() {
    ExpectADocumentPerSuccess();
    for (const std::string& out : stored_) {
      const std::size_t line = out.find("BLOBHandle:");
      if (line == std::string::npos) continue;
      const std::string handle = out.substr(line + 11, out.find('\n', line) - line - 11);
      const std::string file = dir_.File("exported");
      const ChildRun exported =
          RunChild({QVCS_ARCHIVE_SERVER_PATH, "--store", Store(), "--export-blob", handle, file});
      ASSERT_EQ(exported.status.code, 0) << exported.err;
      EXPECT_TRUE(ReadWholeFile(file) == blob_) << "BLOB " << handle << " differs";
    }
  }

  std::string blob_;
  std::vector<std::string> stored_;
};

// At the newest level a document goes in one request; at level 260 the BLOB
// is uploaded and confirmed first, then the document added for it.
TEST_F(ExchangeFaultsTest, StoringADocumentEndsWithItsCodeWhereverAnExchangeFails) {
  for (const char* level : {"274", "260"}) {
    SCOPED_TRACE(std::string("level ") + level);
    StopServer();
    StartServer({"--level", level});
    const int cases = FaultEveryExchange({"-t", "doc.tag", "-b", "doc.pdf", "-y", "PDF"},
                                         {0, 5, 12, 13, 101, 108, 121});
    std::printf("level %s: %d fault cases for storing a document\n", level, cases);
  }
  EXPECT_FALSE(stored_.empty());
  ExpectReportedDocumentsStored();
}

// Entry by entry (level 260): each page uploaded, the container, the tag
// file under it. A failure part-way ends with 102 and the handles stored.
TEST_F(ExchangeFaultsTest, StoringAListEntryByEntryEndsWithItsCodeWhereverAnExchangeFails) {
  StopServer();
  StartServer({"--level", "260"});
  dir_.Write("p1.tif", std::string(4000, '1'));
  dir_.Write("p2.tif", std::string(4000, '2'));
  dir_.Write("pages.txt", "p1.tif\np2.tif\n");
  const int cases =
      FaultEveryExchange({"-t", "doc.tag", "-b", "@pages.txt", "-y", "TIF"}, {0, 5, 12, 101, 102});
  std::printf("%d fault cases for storing a list entry by entry\n", cases);
  EXPECT_FALSE(stored_.empty());
  ExpectADocumentPerSuccess();
}

TEST_F(ExchangeFaultsTest, ValidatingEndsWithItsCodeWhereverAnExchangeFails) {
  FaultEveryExchange({"-t", "doc.tag", "-v"}, {0, 5, 12, 101, 102});
}

}  // namespace
