/*
 * Builds replies as items of a call's answer; nothing is sent here. Each reply opens with the
 * 8-byte item from AppendReplyHeader. The other functions add what follows and decide when the
 * received request is discarded.
 */
#include "server/server_replies.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "app/logging/log.h"
#include "platform/byte_order.h"
#include "platform/file.h"

int32_t AppendReplyHeader(QvCSCall* call, int32_t first, int32_t second) {
  try {
    // The first value fills bytes 0–3 and the second bytes 4–7, each least significant first: (2,
    // 5) gives 02 00 00 00 05 00 00 00.
    std::vector<uint8_t> header(8);
    StoreLE32(header.data(), static_cast<uint32_t>(first));
    StoreLE32(header.data() + 4, static_cast<uint32_t>(second));
    return QvCSSendData(call, std::move(header));
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t SendStatusReply(QvCSCall* call, int32_t status) {
  if (AppendReplyHeader(call, status, 0) != 0) return -1;
  QvCSDiscardReply(call);
  return 0;
}

int32_t SendFileReply(QvCSCall* call, const char* path, bool remove, bool discardAfter) {
  UniqueFile file = OpenFile(path, "rb");
  if (!file) {
    const int32_t appended = AppendReplyHeader(call, kReplySuccess, 0);
    if (discardAfter) QvCSDiscardReply(call);
    return appended;
  }
  std::vector<uint8_t> bytes;
  bool loaded = false;
  try {
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
      const long size = std::ftell(file.get());
      // The size is found by seeking to the end. ftell's -1, or a size above INT32_MAX, counts as
      // a load failure, since the size must fit the header's 32-bit second value.
      if (size >= 0 && size <= INT32_MAX && std::fseek(file.get(), 0, SEEK_SET) == 0) {
        bytes.resize(static_cast<std::size_t>(size));
        // An empty file needs no fread; fread with a count of 1 succeeds only when every byte
        // came.
        loaded = bytes.empty() || std::fread(bytes.data(), bytes.size(), 1, file.get()) == 1;
      }
    }
  } catch (const std::bad_alloc&) {
    loaded = false;
  }
  file.reset();
  if (!loaded) {
    // A load failure discards the request whatever `discardAfter` says.
    SendStatusReply(call, kReplyFailure);
    QvCSDiscardReply(call);
    return -1;
  }
  // The file is deleted only after a full load, so a failed load leaves it in place.
  if (remove) std::remove(path);
  const auto size = static_cast<int32_t>(bytes.size());
  const int32_t appended =
      AppendReplyHeader(call, kReplySuccess, size) == 0 && QvCSSendData(call, std::move(bytes)) == 0
          ? 0
          : -1;
  if (discardAfter) QvCSDiscardReply(call);
  return appended;
}

int32_t DirectorySearchReply(QvCSCall* call, int32_t length) {
  char text[kDirectorySearchTextLimit];
  // The length is checked before reading, so at most kDirectorySearchTextLimit bytes reach `text`.
  if (length < 0 || length > kDirectorySearchTextLimit || QvCSReadData(call, text, length) != 0) {
    QvCSDiscardReply(call);
    return -1;
  }
  ReportError("Can't directory search under windows yet!");
  return SendStatusReply(call, kReplyFailure);
}
