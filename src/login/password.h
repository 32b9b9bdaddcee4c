// Passwords: the policy check and the 32-bit hash the change-password
// request sends instead of the password.
//
// A policy text asks for a minimum length with "m<number>" and a minimum
// number of character groups with "g<number>" (each number read as by atoi
// after the first occurrence of its letter; a missing letter or number, or
// one of 0 or below, asks nothing): "m8g3" wants at least 8 characters from
// at least 3 of the groups capital letters, small letters, digits, and
// everything else (bytes from 0x80 up included).
//
// The hash is a CRC-32 register (the reflected IEEE 802.3 table) started at
// kPasswordHashStart and run over the text's bytes, without the usual
// inversions; the empty text hashes to 0. A text that starts with the byte
// 0x08 is a hash already: the rest is read as a hexadecimal number as by
// strtoul in base 16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/status_text.h"

// The statuses of a policy check, beyond the status table's numbers.
inline constexpr StatusCode kPasswordTooShort = 53;
inline constexpr StatusCode kPasswordTooFewGroups = 54;

// 0 when `password` meets `policy` (none or empty asks nothing); 53 when it
// is shorter than the minimum length (a password of none is shorter than
// any); 54 when it draws on fewer groups than asked.
StatusCode QvCSCheckPasswordPolicy(const char* policy, const char* password);

// The hash of `text` (0 for none), at once.
uint32_t hashPassword(const char* text);

// The hash after a wait of 250 ms, for callers that hash what a user typed.
uint32_t QvCSHashPassword(const char* text);

// The register run over `count` bytes from `start` (hashPassword without
// its special cases).
uint32_t PasswordHashRegister(uint32_t start, const uint8_t* bytes, std::size_t count);
