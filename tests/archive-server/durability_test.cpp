// What the archive server acknowledges survives its end: killed at random
// moments during uploads, or stopped during one, it keeps every document
// it answered as stored, byte for byte, in a sound store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_store.h"
#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "service_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace qvcs::archive_server {

namespace {

// The server as a child process on a free port, over the test's store.
class ServerProcess {
 public:
  ServerProcess(TempDir& dir, const std::string& store) {
    dir.Write("server.ini", "[users]\nalice = secret\n");
    EXPECT_TRUE(process_.Start({QVCS_ARCHIVE_SERVER_PATH, "--port", "0", "--config",
                                dir.File("server.ini"), "--store", store, "--log-level", "error"}));
    if (process_.WaitForOutput(ChildProcess::kOut, "listening on", std::chrono::seconds(30))) {
      const std::string out = process_.Output(ChildProcess::kOut);
      const std::string line = "listening on 127.0.0.1:";
      port_ = std::atoi(out.c_str() + out.find(line) + line.size());
    }
  }
  int port() const { return port_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

std::string UploadRequest(uint32_t key, const std::string& bytes, uint32_t ekey) {
  std::string scrambled = bytes;
  QvCSScramble(scrambled.data(), scrambled.size(), ekey);
  return Request(key, kAddBLOBMessage, 5,
                 Text("BLOB") + Int(0) + Int(ekey) + Int(8) +
                     Int(static_cast<int64_t>(bytes.size())) + scrambled);
}

// The handle of a stored-upload answer, or 0 for any other answer.
uint32_t StoredHandle(const std::string& answer) {
  const std::string head = Int(2) + Int(0) + Int(0) + Int(0) + Int(2) + Int(0) + Int(2);
  if (answer.size() != 32 || answer.compare(0, 28, head) != 0) return 0;
  return LoadLE32(reinterpret_cast<const uint8_t*>(answer.data()) + 28);
}

uint32_t LogOnTo(int port) {
  Caller caller(port);
  caller.Send(LogonRequest(0, "alice", "secret"));
  const std::string reply = caller.Read(12);
  return reply.size() == 12 ? LoadLE32(reinterpret_cast<const uint8_t*>(reply.data()) + 8) : 0;
}

// The first value of the first row of `sql` on the store.
std::string Query(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql,
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
          return 0;
        },
        &result, nullptr);
  }
  sqlite3_close(db);
  return result;
}

// Every acknowledged BLOB is in the store as it was sent.
void ExpectAllKept(const std::string& storeFile, TempDir& dir,
                   const std::map<uint32_t, std::string>& acknowledged) {
  EXPECT_EQ(Query(storeFile, "PRAGMA integrity_check"), "ok");
  std::string error;
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(storeFile, &error);
  ASSERT_TRUE(store) << error;
  for (const auto& [handle, bytes] : acknowledged) {
    const std::string file = dir.File("export");
    ASSERT_TRUE(store->ExportBLOB(handle, file, &error)) << "BLOB " << handle << ": " << error;
    EXPECT_TRUE(ReadWholeFile(file) == bytes) << "BLOB " << handle;
  }
}

TEST(ArchiveServerDurability, KilledAtRandomMomentsItKeepsEveryAcknowledgedUpload) {
  TempDir dir;
  const std::string storeFile = dir.File("store.db");
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<uint32_t, std::string> acknowledged;
  // At least 100 uploads, and at least 5 kills, each in the middle of
  // uploads that go on until it.
  int uploads = 0;
  int kills = 0;
  uint32_t key = 0;
  while (uploads < 100 || kills < 5) {
    ServerProcess server(dir, storeFile);
    ASSERT_NE(server.port(), 0) << server.process().Output(ChildProcess::kErr);
    if (key == 0) key = LogOnTo(server.port());  // the session outlives each server
    ASSERT_NE(key, 0u);
    // Uploads run while the server is killed at a random moment. The
    // uploader's generator is seeded here: the test's own is not shared.
    std::thread uploader([&, port = server.port(), seed = random()] {
      Caller caller(port);
      std::mt19937 bytes(seed);
      for (;;) {
        std::string payload(1000 + bytes() % 200000, '\0');
        for (char& c : payload) c = static_cast<char>(bytes());
        ++uploads;
        if (!caller.connected()) return;
        const std::string request = UploadRequest(key, payload, 1 + bytes() % 1000000);
        if (::send(caller.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
          return;
        }
        const uint32_t handle = StoredHandle(caller.Read(32));
        if (handle == 0) return;
        acknowledged[handle] = payload;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
    server.process().Signal(SIGKILL);
    ++kills;
    uploader.join();
    server.process().Wait(std::chrono::seconds(10));
  }
  EXPECT_GE(acknowledged.size(), 50u);
  ExpectAllKept(storeFile, dir, acknowledged);
}

TEST(ArchiveServerDurability, StoppedDuringAnUploadItAnswersWhatItStored) {
  TempDir dir;
  const std::string storeFile = dir.File("store.db");
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<uint32_t, std::string> acknowledged;
  for (int round = 0; round < 4; ++round) {
    ServerProcess server(dir, storeFile);
    ASSERT_NE(server.port(), 0);
    const uint32_t key = LogOnTo(server.port());
    ASSERT_NE(key, 0u);
    std::string payload(8 << 20, '\0');
    for (char& c : payload) c = static_cast<char>(random());
    const std::string request = UploadRequest(key, payload, 4242);
    Caller caller(server.port());
    // The upload goes out in slices; the stop comes somewhere among them.
    const std::size_t stopAt = random() % request.size();
    std::size_t sent = 0;
    while (sent < request.size()) {
      const std::size_t slice = std::min<std::size_t>(request.size() - sent, 256 << 10);
      if (sent <= stopAt && stopAt < sent + slice) server.process().Signal(SIGTERM);
      const ssize_t n = ::send(caller.fd(), request.data() + sent, slice, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    const uint32_t handle = StoredHandle(caller.Read(32));
    EXPECT_EQ(server.process().Wait(std::chrono::seconds(30)).code, 0);
    if (handle != 0) acknowledged[handle] = payload;
    // Answered as stored, or not stored at all.
    EXPECT_EQ(Query(storeFile, "SELECT count(*) FROM blobs"), std::to_string(acknowledged.size()))
        << "round " << round << ": stored but not answered as stored";
  }
  ExpectAllKept(storeFile, dir, acknowledged);
}

}  // namespace

}  // namespace qvcs::archive_server
