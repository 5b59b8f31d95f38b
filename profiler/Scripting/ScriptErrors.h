#pragma once

// The errors the script functions raise for arguments they cannot take.
inline constexpr const char* kInvalidArgumentCount = "invalid argument count";
inline constexpr const char* kInvalidArgument = "invalid argument";
