// The chunks of a store: Blosc with LZ4 and bit shuffle, as numcodecs
// writes and reads them (its "compressor" entry is kCompressorJson).
#pragma once

#include <cstddef>
#include <string>

extern const char kCompressorJson[];

// The compressed bytes of `size` bytes of `typeSize`-byte values.
std::string compressChunk(const void *data, size_t size, size_t typeSize);
// Whether `chunk`'s header is a Blosc chunk's of exactly `size` bytes and
// the bytes after it could hold that many: told before anything is
// allocated for the values.
bool chunkClaims(const std::string &chunk, size_t size);
// False when `chunk` is not a Blosc chunk of exactly `size` bytes.
bool decompressChunk(const std::string &chunk, void *out, size_t size);
