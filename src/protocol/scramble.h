// Payload scrambling: bytes XORed in place with the keystream of a 31-bit
// linear feedback shift register seeded with a key.
//
// The operation is its own inverse: the same call with the same key
// scrambles and unscrambles. Every call starts afresh from its key. Only the
// low 31 bits of the key seed the generator, so keys that differ in bit 31
// alone give the same keystream, and a key whose low 31 bits are all zero
// (0, or 0x80000000) changes nothing. A keystream byte is never 0.
//
// The generator: the new bit is bit 0 ^ bit 7 ^ bit 11 ^ bit 23 of the
// state, which shifts right by one and takes the new bit in bit 30. Each
// buffer byte is XORed with the low 8 bits of the state after one step, or
// after further steps while those 8 bits are zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/wire.h"

// Scrambles (or unscrambles) `count` bytes at `buffer` with `key`. Gives the
// generator state after the last byte, or 0 when nothing was done (no
// buffer, no bytes, or a key without any of its low 31 bits set).
uint32_t QvCSScramble(void* buffer, std::size_t count, uint32_t key);

// The password field of a logon: exactly kPasswordFieldSize bytes holding
// the first 19 characters of the password, its terminator and zero filler,
// scrambled as a whole under kPasswordKey (the server unscrambles it with
// QvCSScramble and the same key).
using PasswordField = std::array<uint8_t, kPasswordFieldSize>;
PasswordField ScrambledPasswordField(const char* password);
