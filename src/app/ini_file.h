// The ini file: the section "DEFAULTS" gives the settings a run starts from.
//
// Format, as read:
// - Lines end at LF, at CR LF, or at the end of the file; a CR followed by
//   anything else stays in the line. A line longer than 2047 characters is
//   cut there and its rest read as the next line. A NUL byte ends the
//   line's text: what follows it up to the line end is ignored.
// - Each line is stripped of spaces and tabs at both ends.
// - "[name]" starts a section; the name is compared without regard to case
//   and is not stripped further. The first matching section counts; it ends
//   at the next section header.
// - In a section, an empty line or one starting with ';' is a comment. A
//   line with '=' gives a key (everything before the first '=', so blanks
//   before the '=' belong to the key) and a value (everything after it). A
//   value of two or more characters between double quotes loses them. Keys
//   are compared without regard to case; the first line with the key
//   counts. Any other line is ignored.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/run_settings.h"

inline constexpr std::size_t kIniLineMax = 2047;
// The longest value the reader takes for any key.
inline constexpr std::size_t kIniValueMax = 1023;

// Sets blobTypeName to "PCL", then applies the keys of "DEFAULTS" in
// `fileName`: USERNAME, SERVER, PASSWORD, PORT, ROTATION, BLOBTYPE (the type
// name the run resolves, as -y, and its number in blobType), DEBUG, SOURCE,
// DOCCOUNT, LOGNAME. A missing file or section changes nothing
// more. A value longer than its field takes (or than kIniValueMax) is
// ignored, with a log line naming the key and the limit. A non-empty
// LOGNAME names the RecordLog, which is created when no such file exists.
void ReadIniDefaults(RunSettings& settings, const char* fileName);

// Searches `file` from its start for the header of `section`. 0, with the
// file positioned after the header, or -1 when there is none.
int32_t FindIniSection(std::FILE* file, const char* section);

// The value of `key` in `section` of `file`, searched from the file's
// start; none when the section or the key is missing.
std::optional<std::string> GetIniValue(std::FILE* file, const char* section, const char* key);
