// The document list reader: any bytes as a list file, read line by line
// with the list's capacity and, from the first byte, a small one. Every
// line ends within its buffer, holds no line end, and together the lines
// give back every byte of the file but carriage returns and line feeds;
// the reading ends at the end of the file. The '>' type of each line is
// looked up as a list of another type would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/doc_list.h"
#include "protocol/blob_type_names.h"

namespace {

void ReadAll(const uint8_t* data, std::size_t size, std::size_t capacity) {
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return;
  std::vector<char> buffer(capacity + 1, 'X');
  buffer[capacity] = '\0';
  std::size_t characters = 0;
  for (std::size_t calls = 0;; ++calls) {
    if (calls > size + 1) std::abort();  // no progress: the reading never ends
    char* line = ReadListLine(file, buffer.data(), capacity);
    if (line != buffer.data() || buffer[capacity] != '\0') std::abort();
    const std::size_t length = std::strlen(line);
    if (length >= capacity || std::strpbrk(line, "\r\n") != nullptr) std::abort();
    characters += length;
    if (char* mark = std::strchr(line, '>')) BLOBTypeFromName(mark + 1);
    if (length == 0 && std::feof(file)) break;
  }
  std::fclose(file);
  if (std::memchr(data, '\0', size) == nullptr) {
    std::size_t expected = 0;
    for (std::size_t i = 0; i < size; ++i) expected += data[i] != '\r' && data[i] != '\n';
    if (characters != expected) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ReadAll(data, size, kListLineCapacity);
  ReadAll(data + 1, size - 1, 2 + data[0] % 16);
  return 0;
}
