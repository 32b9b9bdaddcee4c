/*
 * Turns a command line into Options and checks tag files against one table file. ParseArguments
 * takes the first file argument as the table and the rest as tag files. Run reads the table once,
 * then reads and checks each tag file in turn with CheckTagText, writes its report to standard
 * output and folds each result into a single exit code.
 */
#include "tags_command.h"

#include <cstdio>

#include "fields/table_file.h"
#include "fields/tag_validation.h"

namespace qvcs::tags {

const char* UsageText() {
  return "usage: qvcs-tags [--labels] [--strict-dates] TABLE-FILE TAG-FILE...\n";
}

std::optional<Options> ParseArguments(const std::vector<std::string>& arguments,
                                      std::string* error) {
  Options options;
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    // Anything after "--", an empty argument, "-" and any argument not starting with '-' is a
    // file; "-x" is an unknown option.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--labels") {
      options.useLabels = true;
    } else if (argument == "--strict-dates") {
      options.strictDates = true;
    } else if (argument == "--help") {
      options.help = true;
      // Returns at once, so later arguments, even unknown options or too few files, are not
      // checked.
      return options;
    } else {
      *error = "unknown option " + argument;
      return std::nullopt;
    }
  }
  if (files.size() < 2) {
    *error = files.empty() ? "no table file and no tag file" : "no tag file";
    return std::nullopt;
  }
  options.tableFile = files[0];
  options.tagFiles.assign(files.begin() + 1, files.end());
  return options;
}

int Run(const Options& options) {
  std::string error;
  const std::unique_ptr<TableDefinition> table = ReadTableFile(options.tableFile, &error);
  if (!table) {
    std::fprintf(stderr, "qvcs-tags: %s\n", error.c_str());
    return kExitError;
  }
  int exitCode = kExitValid;
  const bool headers = options.tagFiles.size() > 1;
  for (std::size_t i = 0; i < options.tagFiles.size(); ++i) {
    const std::string& path = options.tagFiles[i];
    const std::optional<std::string> text = ReadWholeFile(path, &error);
    if (!text) {
      // Flushing standard output first keeps this error after the earlier reports when both
      // streams go to the same place.
      std::fflush(stdout);
      std::fprintf(stderr, "qvcs-tags: %s: cannot read: %s\n", path.c_str(), error.c_str());
      exitCode = kExitError;
      continue;
    }
    const TagCheck check =
        CheckTagText(*table, text->c_str(), options.useLabels, options.strictDates);
    if (headers) std::printf("%s==> %s <==\n", i > 0 ? "\n" : "", path.c_str());
    std::fwrite(check.report.data(), 1, check.report.size(), stdout);
    if (check.report.empty() || check.report.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    // Only result 1 counts as valid. An unreadable file sets kExitError even after an invalid one,
    // and an invalid file never replaces kExitError.
    if (check.result != 1 && exitCode == kExitValid) exitCode = kExitInvalid;
  }
  return exitCode;
}

}  // namespace qvcs::tags
