// Uploads of every size a request can carry: stored and exported byte for
// byte beyond what one SQLite value holds, and sizes the server does not
// take refused before their bytes are sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "service_fixture.h"
#include "support/bounded_wait.h"

namespace qvcs::archive_server {

namespace {

// A sparse file's bytes: zeros, but for a marked block every 64 MiB and
// the file's last bytes.
constexpr int64_t kMarkEvery = int64_t{64} << 20;
constexpr int64_t kMarkBytes = 4096;

void FillSparse(int64_t at, uint8_t* out, std::size_t count, int64_t size) {
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t p = at + static_cast<int64_t>(i);
    const bool marked = p % kMarkEvery < kMarkBytes || size - p <= kMarkBytes;
    out[i] = marked ? static_cast<uint8_t>(p * 131 + p / 4099) : 0;
  }
}

class LargeUploadTest : public ArchiveServiceTest {};

TEST_F(LargeUploadTest, AFileBeyondOneSQLiteValueIsStoredAndExportedByteIdentical) {
  Start([](ServerConfig& c) { c.callTimeout = std::chrono::seconds(60); });
  const uint32_t key = LogOn();
  constexpr int64_t kSize = (int64_t{3} << 29) + 12345;  // 1.5 GiB and a bit
  constexpr uint32_t kKey = 0x2468ACE;
  Caller caller(port_);
  auto answer = std::async(std::launch::async, [&] {
    caller.Send(
        Request(key, kAddBLOBMessage, 5, Text("BLOB") + Int(0) + Int(kKey) + Int(8) + Int(kSize)));
    std::vector<uint8_t> piece(std::size_t{4} << 20);
    uint32_t state = kKey;
    for (int64_t at = 0; at < kSize;) {
      const auto count = static_cast<std::size_t>(std::min<int64_t>(kSize - at, piece.size()));
      FillSparse(at, piece.data(), count, kSize);
      state = QvCSScramble(piece.data(), count, state);
      for (std::size_t sent = 0; sent < count;) {
        const ssize_t n = send(caller.fd(), piece.data() + sent, count - sent, MSG_NOSIGNAL);
        if (n <= 0) return std::string("send failed");
        sent += static_cast<std::size_t>(n);
      }
      at += static_cast<int64_t>(count);
    }
    // Storing takes a while after the last byte.
    return caller.Read(32, 4 * 60 * 1000);
  });
  ASSERT_TRUE(ReadyWithin(answer, std::chrono::minutes(4)));
  EXPECT_EQ(answer.get(), Int(2) + Int(0) + Int(0) + Int(0) + Int(2) + Int(0) + Int(2) + Int(1));
  TearDown();

  std::string error;
  std::unique_ptr<ArchiveStore> store = ArchiveStore::Open(dir_.File("store.db"), &error);
  const std::string file = dir_.File("export");
  ASSERT_TRUE(store->ExportBLOB(1, file, &error)) << error;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<uint8_t> got(std::size_t{4} << 20);
  std::vector<uint8_t> expected(got.size());
  int64_t at = 0;
  for (std::size_t n; (n = std::fread(got.data(), 1, got.size(), in)) > 0; at += n) {
    FillSparse(at, expected.data(), n, kSize);
    if (std::memcmp(got.data(), expected.data(), n) != 0) {
      ADD_FAILURE() << "differs in the 4 MiB from " << at;
      break;
    }
  }
  std::fclose(in);
  EXPECT_EQ(at, kSize);
  std::remove(file.c_str());
}

TEST_F(LargeUploadTest, SizesTheServerDoesNotTakeAreRefusedBeforeTheirBytes) {
  Start([](ServerConfig& c) {
    c.maxUpload = 1000;
    c.callTimeout = std::chrono::seconds(60);
  });
  const uint32_t key = LogOn();
  const std::string cases[] = {
      // A BLOB over the limit, a negative size, a tag text over the limit.
      Request(key, kAddBLOBMessage, 5, Text("BLOB") + Int(0) + Int(1) + Int(8) + Int(1001)),
      Request(key, kAddBLOBMessage, 5, Text("BLOB") + Int(0) + Int(1) + Int(8) + Int(-1)),
      Request(key, kAddDocumentForBLOBMessage, 2, Text("1") + Int(0) + Int(1) + Int(1001)),
  };
  for (const std::string& head : cases) {
    Caller caller(port_);
    caller.Send(head);  // and not one byte of the payload
    EXPECT_EQ(caller.Read(8), Int(3) + Int(0));
    EXPECT_TRUE(caller.Closed());
  }
}

}  // namespace

}  // namespace qvcs::archive_server
