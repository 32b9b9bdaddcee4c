// BLOB types: the number that tells the archive what a stored BLOB holds.
//
// A type is named by a short name ("PDF"), a file extension (".pdf") or its
// decimal number; letter case does not matter. 0 is never a valid type: it
// means "unknown". Bit 31 marks a container of BLOBs of the type in the
// other bits.
//
// QvCSGetBLOBTypeFromName asks the archive server (message 4020) when the
// local table gives nothing and the server's level is 265 or more. The
// server answers the logged-on header and then (status, value): status 4
// means it has no such type, and the value is the length of an error text
// (at most 250 bytes) that follows and is shown to the user; any other
// status gives the type number as the value.
#pragma once

#include <cstddef>
#include <cstdint>

struct QvCSConnection;

inline constexpr int32_t kBLOBTypeMessage = 4020;
inline constexpr int32_t kBLOBTypeServerLevel = 265;
// The status of a type answer that carries an error text, and the longest
// text read.
inline constexpr int32_t kBLOBTypeUnknownStatus = 4;
inline constexpr std::size_t kBLOBTypeErrorTextLimit = 250;

inline constexpr uint32_t kBLOBTypeUnknown = 0;
inline constexpr uint32_t kBLOBTypeContainerBit = 0x80000000u;
// QvCSGetBLOBTypeFromName's result when the server could not be asked.
inline constexpr uint32_t kBLOBTypeNotSent = 0xFFFFFFFFu;

// The type for `name` from the local table, without asking any server.
// A name that is wholly a decimal number (as by strtoul, so "-1" and values
// beyond 32 bits give 4294967295) is that number; an empty name is 0.
// Otherwise the table's names, then its extensions; 0 when none matches.
uint32_t BLOBTypeFromName(const char* name);

// The type for `name`: the local table first, then the server. 0 when the
// type is unknown or asking the server fails in its reply (each failure
// logged, the server's own error text printed as one line);
// kBLOBTypeNotSent when the request cannot be sent or the logged-on check fails.
uint32_t QvCSGetBLOBTypeFromName(QvCSConnection* connection, const char* name);
