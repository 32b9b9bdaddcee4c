// Small text helpers whose failures are logged through LogMessage.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// A copy of the text; none for no text, or (logged) when memory runs out.
std::optional<std::string> DuplicateString(const char* text);

// Copies at most capacity-1 characters of `text` into `destination` and
// terminates them. No destination (or no room at all) gives none; no text
// leaves the destination empty. A text of capacity characters or more is
// cut, and the cut is logged.
char* CopyStringBounded(char* destination, const char* text, std::size_t capacity);

// Appends `text` to the terminated text in `destination` when the joined
// length stays below `capacity`; otherwise logs the refusal and leaves the
// destination unchanged. Either argument missing gives none.
char* JoinStrings(char* destination, const char* text, std::size_t capacity);
