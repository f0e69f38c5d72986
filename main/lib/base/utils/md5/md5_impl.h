// MD5 (RFC 1321): the working context, its core steps and the one-call forms.
//
// Every operation digests the given bytes exactly, zero bytes included. The message length is
// kept as a 64-bit count, so messages of 512 MiB and more get their RFC 1321 digest too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kwlib {

struct Md5Context {
    uint32_t state[4];  // chaining values A, B, C, D
    uint8_t* buffer;    // the message or its current piece; owned, released by Md5Finish
    uint32_t pending;   // bytes at the start of buffer not yet digested
    uint64_t total;     // bytes digested so far (a multiple of 64 until the end)
};

// Sets the RFC 1321 initial state and takes ownership of `buffer` (allocated with new[];
// may be null when nothing is ever buffered).
void Md5Init(Md5Context* context, uint8_t* buffer);
// Digests every whole 64-byte block at the start of the buffer, then moves the remaining bytes
// (fewer than 64) to its start and sets `pending` to their count.
void Md5ProcessBlocks(Md5Context* context);
// The RFC 1321 compression of one 64-byte block into the state.
void Md5Compress(const uint8_t* block, Md5Context* context);
// Pads with 0x80, zeros and the bit length, writes the 16 digest bytes into out and releases
// the buffer. `pending` must be below 64 (the buffer must have room for 64 bytes).
void Md5Finish(uint8_t* out, Md5Context* context);

// The 16-byte digest; holds at most 1024 bytes of the input at a time.
void Md5Buffer(const void* data, std::size_t length, uint8_t* out);
// The 16-byte digest.
void Md5Digest(const void* data, std::size_t length, uint8_t* out);
// The digest as 32 lower-case hexadecimal digits.
std::string Md5Hex(const void* data, std::size_t length);

}  // namespace kwlib
