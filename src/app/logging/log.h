// The two writers through which every message of the program leaves it.
//
// LogMessage writes progress and diagnostics on standard error; ReportError
// writes errors on standard output, next to the results a script reads,
// prefixed with the program name. Both copy each line to the text log of
// option -l (opened and closed per line, so it can be read or moved between
// lines) and to the RecordLog. Neither ever fails or reports its own
// trouble: a log file that cannot be written is skipped. Whether a progress
// line is wanted at all is the caller's decision (see debugLevel).
//
// Both keep errno as the caller left it, so a caller may log and then
// report the same error code again.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the buffer a message is formatted into; longer texts are cut.
inline constexpr std::size_t kLogFormatBufferSize = 16384;

// ReportError keeps at most this many characters of a formatted text.
inline constexpr std::size_t kReportErrorMaxChars = 1024;

// Formats one line. With a non-zero `errorSuffix` the line ends in " : "
// and the caller's errno in decimal; the RecordLog gets the text alone.
void LogMessage(int errorSuffix, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats one error line and prints "<programName>: <text>" on standard
// output; without a program name the text goes to the error box.
void ReportError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Three lines marking the start of a run in the logs:
// "**********", "sorvenel starting:  dd/mm/yy HH:MM:SS", "**********".
void LogStartupBanner();

// How many lines LogMessage and ReportError have written in this process.
uint64_t WrittenLineCount();

// Why the run is failing, in one line, for the summary that ends a failed
// run: whoever learns the reason notes it (the last note counts); nothing
// is printed here. At most kLogFormatBufferSize - 1 characters are kept.
void NoteFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* NotedFailure();  // empty when none was noted
void ClearNotedFailure();
