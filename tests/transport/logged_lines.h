// What the code under test logged on standard error, line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// Each line with its error-code suffix (" : <errno>") written as " : E", so
// that expectations show which lines carry one without depending on the
// errno of the moment.
inline std::vector<std::string> LoggedLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.rfind(" : ");
    if (colon != std::string::npos) {
      std::size_t digits = colon + 3;
      if (digits < line.size() && line[digits] == '-') ++digits;
      if (digits < line.size() &&
          line.find_first_not_of("0123456789", digits) == std::string::npos) {
        line.replace(colon, std::string::npos, " : E");
      }
    }
    lines.push_back(line);
  }
  return lines;
}
