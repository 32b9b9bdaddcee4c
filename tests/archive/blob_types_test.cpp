#include "archive/blob_types.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(BLOBTypeFromName, NamesExtensionsAndNumbers) {
  const struct {
    const char* name;
    uint32_t type;
  } cases[] = {
      // Names and extensions, in any letter case.
      {"PCL", 1}, {"tif", 2}, {"Text", 3}, {"TXT", 3}, {"fax", 4}, {"pdf", 8}, {"Pdf", 8},
      {"HTML", 9}, {"XML", 10}, {"JPG", 11}, {"CPCL", 12}, {"DL", 255}, {"FL", 256},
      {"JL", 257}, {"CONTAINER", 0x80000000u}, {"container", 0x80000000u},
      {".pcl", 1}, {".TIF", 2}, {".text", 3}, {".txt", 3}, {".FAX", 4}, {".PDF", 8},
      {".htm", 9}, {".html", 9}, {".xml", 10}, {".jpg", 11}, {".jpeg", 11}, {".cpcl", 12},
      {".dl", 255}, {".fl", 256}, {".jl", 257},
      // HTM and JPEG exist only as extensions; CONTAINER only as a name.
      {"HTM", 0}, {"JPEG", 0}, {".CONTAINER", 0}, {"PDF ", 0}, {" PDF", 0}, {"", 0},
      // A name that is wholly a number is that number, as strtoul reads it.
      {"255", 255}, {"7", 7}, {"0", 0}, {" 12", 12}, {"+9", 9}, {"-1", 4294967295u},
      {"4294967296", 4294967295u}, {"12abc", 0}, {"12 ", 0}, {"  ", 0}, {"-", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BLOBTypeFromName(c.name), c.type) << '"' << c.name << '"';
  EXPECT_EQ(BLOBTypeFromName(nullptr), 0u);
}

}  // namespace
