// The relay connection identifier: one text for the whole process.
//
// It ties the requests of a run to one conversation of the relay with each
// server. The first request carries "NewConection" (so spelled: the relay
// knows it by that text); every answer that carries an identifier replaces
// it, and every later request carries the last one received, on archive and
// login-service channels alike. It is never set back during a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/wire.h"

// At most 119 characters and the terminating NUL.
inline constexpr std::size_t kConnectionIdCapacity = 120;

// The current identifier.
const char* ConnectionId();

// Replaces the identifier. 0, or -1 (unchanged) for a text of more than 119
// characters: a cut identifier would tie later requests to another
// conversation.
int32_t SetConnectionId(std::string_view id);
