// The relay's answer as the tool parses it, and the readers that take the
// reply apart behind it: whatever the relay sends, nothing is read or
// written outside the answer or the reply buffer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/connection.h"
#include "protocol/request.h"
#include "transport/answer_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  QvCSConnection connection;
  ConvertJSONResponseToBuffer(&connection.channel,
                              std::string(reinterpret_cast<const char*>(data), size));
  // Read the way the operations do: headers, values, counted byte runs.
  QvCSHeader header;
  while (QvCSReadHeader(&connection, &header) == 0) {
    if (header.second > 0 && header.second < (1 << 20)) {
      std::string bytes(static_cast<std::size_t>(header.second), '\0');
      QvCSReadData(&connection, bytes.data(), header.second);
    }
  }
  int32_t value = 0;
  QvCSReadInt(&connection, &value);
  return 0;
}
