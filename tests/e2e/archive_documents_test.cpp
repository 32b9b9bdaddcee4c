// Documents stored by sorvenel through the relay in the archive server, at
// the protocol levels where the tool changes its requests: what reaches the
// store, the lines a script reads, the exit codes of failures, and runs cut
// off in the middle of an upload.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "archive_services.h"
#include "support/scripted_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Every stored document is compared with these 34 bytes. The dump shows only the first 24, with
// the CR and LF each printed as a dot.
const std::string kTag = "Name:Invoice 42\r\nDate:2024-01-02\r\n";

class ArchiveDocumentsTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern every 251 bytes,
    // so a chunk stored at the wrong offset changes the exported bytes.
    std::string blob(70000, '\0');
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 + i / 251);
    blob_ = blob;
    dir_.Write("doc.pdf", blob_);
    dir_.Write("doc.tag", kTag);
    dir_.Write("doc.fts", "invoice forty two");
    dir_.Write("empty", "");
  }

  // (Re)starts both services, the server with `extra` options.
  void Restart(const std::vector<std::string>& extra) {
    // The relay is stopped first and started last, around the server it forwards to.
    StopRelay();
    StopServer();
    StartServer(extra);
    StartRelay();
  }

  // Every run logs on as alice with the password secret before its own arguments.
  ChildRun Add(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-u", "alice", "-p", "secret"};
    all.insert(all.end(), args.begin(), args.end());
    return Sorvenel(all);
  }

  // The bytes of BLOB `handle`, or of the tag text of document `document`.
  std::string Exported(const char* option, int64_t id) {
    const std::string file = dir_.File("exported");
    std::remove(file.c_str());
    const ChildRun run =
        RunChild({QVCS_ARCHIVE_SERVER_PATH, "--store", Store(), option, std::to_string(id), file});
    EXPECT_EQ(run.status.code, 0) << run.err;
    return ReadWholeFile(file);
  }

  std::string blob_;
};

// The levels differ in the request number the store records, in printing the handle line (from
// 264), in keeping the -g source (from 272), and in storing -m 3:5 as number and count (274). The
// store is removed before each case, so the document is always #1 with BLOB 1.
TEST_F(ArchiveDocumentsTest, EachLevelStoresTheDocumentByItsOwnRequest) {
  const struct {
    int level;
    int request;
    std::string out;  // the handle line
    std::string source;
    std::string numbers;
  } cases[] = {
      {259, 3006, "", "", "number=0 count=0"},
      {260, 3061, "", "", "number=0 count=0"},
      {261, 3062, "", "", "number=0 count=0"},
      {264, 3062, "BLOBHandle:1\n", "", "number=0 count=0"},
      {272, 3062, "BLOBHandle:1\n", "scan7", "number=0 count=0"},
      {274, 3062, "BLOBHandle:1\n", "scan7", "number=3 count=5"},
  };
  for (const auto& c : cases) {
    std::remove(Store().c_str());
    Restart({"--level", std::to_string(c.level)});
    const ChildRun run =
        Add({"-t", "doc.tag", "-b", "doc.pdf", "-y", "PDF", "-g", "scan7", "-m", "3:5"});
    EXPECT_EQ(run.status.code, 0) << c.level << run.out << run.err;
    EXPECT_EQ(run.out, c.out) << c.level;
    EXPECT_EQ(Exported("--export-blob", 1), blob_) << c.level;
    EXPECT_EQ(Exported("--export-tag", 1), kTag) << c.level;
    EXPECT_THAT(Dump(), HasSubstr("document #1 blob=1 request=" + std::to_string(c.request) +
                                  " tag=34 \"Name:Invoice 42..Date:20\"... fts=none source=" +
                                  c.source + " " + c.numbers))
        << c.level;
  }
}

// With -n, the first run stores only the BLOB and prints its handle. The second run gives that
// handle to -b, adds a document for it, prints nothing, and the store records request 3006.
TEST_F(ArchiveDocumentsTest, HandleModeStoresTheBLOBAloneThenADocumentForItsHandle) {
  Restart({});
  ChildRun run = Add({"-n", "-b", "doc.pdf", "-y", "PDF"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "BLOBHandle:1\n");
  EXPECT_EQ(Exported("--export-blob", 1), blob_);
  EXPECT_THAT(Dump(), Not(HasSubstr("document #")));

  run = Add({"-n", "-t", "doc.tag", "-b", "1"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(Dump(), HasSubstr("document #1 blob=1 request=3006 tag=34"));
  EXPECT_EQ(Exported("--export-tag", 1), kTag);

  // A handle the archive does not hold is refused.
  run = Add({"-n", "-t", "doc.tag", "-b", "77"});
  EXPECT_EQ(run.status.code, 101);
  EXPECT_EQ(run.out,
            "sorvenel: Got unexpected response from QvCSClientServer\n"
            "sorvenel: Cannot add Document for BLOB 77 to server\n");
}

// An FTS file that exists is stored with its 17 bytes, and a missing one is stored as none. An
// empty one ends the run with 126, and the store records a failed entry carrying the source and
// reason, with no document.
TEST_F(ArchiveDocumentsTest, FTSFilesPresentMissingAndEmpty) {
  const struct {
    std::string fts;
    int code;
    std::string stored;
  } cases[] = {
      {"doc.fts", 0, "fts=17 source=scan7"},
      {"absent.fts", 0, "fts=none source=scan7"},
      {"empty", 126, ""},
  };
  for (const auto& c : cases) {
    std::remove(Store().c_str());
    Restart({});
    const ChildRun run = Add({"-t", "doc.tag", "-b", "doc.pdf", "-f", c.fts, "-g", "scan7"});
    EXPECT_EQ(run.status.code, c.code) << c.fts << run.err;
    const std::string dump = Dump();
    if (c.code == 0) {
      EXPECT_THAT(dump, HasSubstr(c.stored)) << c.fts;
    } else {
      EXPECT_THAT(run.err, HasSubstr("0 byte FTS file, or unable to get its size for empty"));
      EXPECT_THAT(dump, HasSubstr("source=scan7 reason=0 Byte file or error getting file size "
                                  "of FTS file"));
      EXPECT_THAT(dump, Not(HasSubstr("document #")));
    }
  }
}

// The report is printed byte for byte, CRLFs included. With -l it also lands in the log, and
// validating stores no document.
TEST_F(ArchiveDocumentsTest, ValidationPrintsTheServersReportExactly) {
  Restart({});
  dir_.Write("bad.tag", "Name:x\nno colon\n");
  ChildRun run = Add({"-v", "-t", "bad.tag"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "VALID:0:Tags invalid\r\n2:no colon after a name\r\n");
  run = Add({"-v", "-t", "doc.tag", "-l", "run.log"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "VALID:1:No problems\r\n");
  EXPECT_THAT(ReadWholeFile(dir_.File("run.log")), HasSubstr("VALID:1:No problems\r\n"));
  EXPECT_THAT(Dump(), Not(HasSubstr("document #")));
}

// Refusal 3 ends with 117 and no message at the default level and at 260. Refusal 25 ends with 121
// and a message. At 259, both a refusal and a lock end with 101. With -x, the validation report
// follows any refusal message and the exit code stays the same.
TEST_F(ArchiveDocumentsTest, RefusalsAndLocksEndWithTheirCodesAndXValidatesAfterwards) {
  const struct {
    std::vector<std::string> server;
    std::vector<std::string> run;
    int code;
    std::string out;
  } cases[] = {
      {{"--refuse-store", "3"}, {}, 117, ""},
      {{"--refuse-store", "3", "--level", "260"}, {}, 117, ""},
      {{"--refuse-store", "25"},
       {},
       121,
       "sorvenel: Server refused the document with error number 25\n"},
      {{"--refuse-store", "3", "--level", "259"},
       {},
       101,
       "sorvenel: Cannot get confirmation of add BLOB from QvCSClientServer\n"},
      {{"--lock", "--level", "259"}, {}, 101, "sorvenel: Cannot add BLOB to server\n"},
      {{"--refuse-store", "25"},
       {"-x"},
       121,
       "sorvenel: Server refused the document with error number 25\nVALID:1:No problems\r\n"},
      {{"--refuse-store", "3"}, {"-x"}, 117, "VALID:1:No problems\r\n"},
  };
  for (const auto& c : cases) {
    Restart(c.server);
    std::vector<std::string> args = {"-t", "doc.tag", "-b", "doc.pdf"};
    args.insert(args.end(), c.run.begin(), c.run.end());
    const ChildRun run = Add(args);
    // Every server list here has at least two entries, so c.server[1] always exists.
    EXPECT_EQ(run.status.code, c.code) << c.server[0] << " " << c.server[1] << run.err;
    EXPECT_EQ(run.out, c.out) << c.server[0] << " " << c.server[1];
    EXPECT_THAT(Dump(), Not(HasSubstr("document #")));
  }
}

// At 274, any missing or empty file ends with 126. At 260, a missing BLOB gives 102, a missing tag
// 103, and an empty tag 105. At 259, both missing files give 101. No case stores a document.
TEST_F(ArchiveDocumentsTest, MissingOrEmptyFilesEndWithTheCodesOfTheirLevel) {
  const struct {
    int level;
    std::string tag;
    std::string blob;
    int code;
  } cases[] = {
      {274, "doc.tag", "absent.pdf", 126}, {274, "empty", "doc.pdf", 126},
      {274, "doc.tag", "empty", 126},      {260, "doc.tag", "absent.pdf", 102},
      {260, "absent.tag", "doc.pdf", 103}, {260, "empty", "doc.pdf", 105},
      {259, "doc.tag", "absent.pdf", 101}, {259, "absent.tag", "doc.pdf", 101},
  };
  // The cases are grouped by level, so the services restart only when the level changes. Starting
  // from 0 forces a restart before the first case.
  int level = 0;
  for (const auto& c : cases) {
    if (c.level != level) Restart({"--level", std::to_string(level = c.level)});
    const ChildRun run = Add({"-t", c.tag, "-b", c.blob});
    EXPECT_EQ(run.status.code, c.code) << c.level << " " << c.tag << " " << c.blob << run.out;
  }
  EXPECT_THAT(Dump(), Not(HasSubstr("document #")));
}

// A TCP forwarder in front of the relay that cuts every HTTP connection
// whose request grows beyond `limit` bytes: the relay seen going away in
// the middle of an upload.
class CuttingForwarder {
 public:
  // The ScriptedServer runs Pump for each client connection it accepts, passing the target port
  // and the limit.
  CuttingForwarder(int target, std::size_t limit)
      : server_([target, limit](PeerSide& client) { Pump(client, target, limit); }) {}
  int port() const { return server_.port(); }

 private:
  // Opens a new connection to the target for each client and copies bytes both ways, polling every
  // 100 ms. It stops when either side closes or fails, or once the client has sent more than limit
  // bytes. The chunk that crosses the limit is never forwarded.
  static void Pump(PeerSide& client, int target, std::size_t limit) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::size_t forwarded = 0;
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[16384];
      for (;;) {
        pollfd p[2] = {{client.fd(), POLLIN, 0}, {server, POLLIN, 0}};
        // A timeout returns 0 and leaves both revents at 0, so the loop simply polls again.
        if (poll(p, 2, 100) < 0) break;
        if (p[0].revents != 0) {
          const ssize_t n = recv(client.fd(), buffer, sizeof buffer, 0);
          if (n <= 0) break;
          forwarded += static_cast<std::size_t>(n);
          if (forwarded > limit) break;  // cut in the middle of the request
          send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
        if (p[1].revents != 0) {
          const ssize_t n = recv(server, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          client.Write(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
      }
    }
    close(server);
  }

  ScriptedServer server_;
};

// First the server, started with --drop 3062, ends the run with 101 and the logged-on status
// message. Then a forwarder cuts the upload after 1 MiB, and curl's failure ends the run with 101.
// Neither case stores a document.
TEST_F(ArchiveDocumentsTest, AnUploadCutOffByTheServerOrTheRelayEndsWith101InTime) {
  // 8 << 20 is 8 MiB, eight times the 1 << 20 limit below, so the cut lands well inside the
  // upload.
  std::string large(8 << 20, 'L');
  dir_.Write("large.pdf", large);
  Restart({"--drop", "3062"});
  ChildRun run = Add({"-t", "doc.tag", "-b", "large.pdf"});
  EXPECT_EQ(run.status.code, 101) << run.err;
  EXPECT_EQ(run.out, "sorvenel: Cannot get logged on status from server\n");

  Restart({});
  const CuttingForwarder forwarder(relayPort_, 1 << 20);
  // The next run is expected to reach the relay through the forwarder's port.
  relayPort_ = forwarder.port();
  run = Add({"-t", "doc.tag", "-b", "large.pdf"});
  EXPECT_EQ(run.status.code, 101) << run.err;
  EXPECT_THAT(run.err, HasSubstr("curl_easy_perform() failed: "));
  EXPECT_THAT(Dump(), Not(HasSubstr("document #")));
}

}  // namespace
