// The local tag validator on any tag text against the example tables, the
// date parser, and the table file reader on any text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fields/dates.h"
#include "fields/table_file.h"
#include "fields/tag_validation.h"

namespace {

std::unique_ptr<TableDefinition> invoice;
std::unique_ptr<TableDefinition> letter;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string error;
  invoice = ReadTableFile(EXAMPLES_DIR "/invoice.table", &error);
  letter = ReadTableFile(EXAMPLES_DIR "/letter.table", &error);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const TableDefinition* table : {invoice.get(), letter.get()}) {
    if (table == nullptr) continue;
    CheckTagText(*table, text.c_str(), false, false);
    CheckTagText(*table, text.c_str(), true, true);
  }
  ParseDate(text.c_str());
  std::string error;
  ParseTableText(text, "fuzz", &error);
  return 0;
}
