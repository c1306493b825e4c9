#include "store/chunk_codec.h"

#include <blosc.h>

const char kCompressorJson[] = R"({"blocksize": 0, "clevel": 5, "cname": "lz4", "id": "blosc", "shuffle": 2})";

namespace {
const int kLevel = 5;
}

std::string compressChunk(const void *data, size_t size, size_t typeSize) {
  std::string out(size + BLOSC_MAX_OVERHEAD, '\0');
  // The context calls keep no state between calls: any thread may compress.
  const int written = blosc_compress_ctx(kLevel, BLOSC_BITSHUFFLE, typeSize, size, data, &out[0], out.size(), "lz4",
                                         0, 1);
  out.resize(written > 0 ? (size_t)written : 0);
  return out;
}

bool chunkClaims(const std::string &chunk, size_t size) {
  const size_t kHeader = BLOSC_MIN_HEADER_LENGTH;
  size_t bytes = 0, compressed = 0, block = 0;
  if (blosc_cbuffer_validate(chunk.data(), chunk.size(), &bytes) != 0) return false;
  blosc_cbuffer_sizes(chunk.data(), &bytes, &compressed, &block);
  if (bytes != size || compressed != chunk.size()) return false;
  int flags = 0;
  size_t typeSize = 0;
  blosc_cbuffer_metainfo(chunk.data(), &typeSize, &flags);
  if (flags & BLOSC_MEMCPYED) return compressed == kHeader + bytes;  // the values as they are
  if (bytes == 0) return true;
  if (block == 0) return false;
  // Each block has its start and at least one stream's length: a header
  // that claims more blocks than the bytes can hold is not believed.
  const size_t blocks = bytes / block + (bytes % block != 0);
  return blocks <= (compressed - kHeader) / 8;
}

bool decompressChunk(const std::string &chunk, void *out, size_t size) {
  return chunkClaims(chunk, size) && blosc_decompress_ctx(chunk.data(), out, size, 1) == (int)size;
}
