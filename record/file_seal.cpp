/*
 * Seals a record file by keeping its identity and a hash of the bytes just before its whole-frame
 * end, then tells a later look at the file apart from that seal. Both checks run one comparison
 * and differ only in whether the device must match; a file that only grew, its sealed bytes
 * hashing as before, moves the seal to its new identity.
 */
#include "record/file_seal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

const int64_t kTailBytes = 4096;

// FNV-1a over the last kTailBytes before `end`.
bool tailHash(const RecordFile &file, int64_t end, uint64_t &hash) {
  // Clamped at 0: an end of 1000 hashes all 1000 bytes, while an end of 10000 hashes bytes 5904 to
  // 9999.
  const int64_t start = std::max<int64_t>(0, end - kTailBytes);
  std::vector<char> bytes((size_t)(end - start));
  if (!bytes.empty() && file.readAt(start, bytes.data(), bytes.size()) != (long long)bytes.size()) return false;
  hash = 1469598103934665603ULL;
  for (char byte : bytes) hash = (hash ^ (unsigned char)byte) * 1099511628211ULL;
  return true;
}

std::string compare(const RecordFile &file, FileSeal &seal, bool sameDevice) {
  FileIdentity now;
  if (!file.identity(now)) return std::string("it cannot be looked at: ") + std::strerror(errno);
  const FileIdentity &then = seal.identity;
  if ((sameDevice && now.device != then.device) || now.number != then.number)
    return "it is another file now (replaced under its name)";
  if (now.size == then.size && now.modifiedNs == then.modifiedNs) return "";
  if (now.size < then.size)
    return "it was cut short (" + std::to_string(then.size) + " bytes, now " + std::to_string(now.size) + ")";
  uint64_t hash = 0;
  // A new write time at the same size is a rewrite; growth passes only if the bytes before
  // seal.sealedEnd still hash as sealed, since the newly added bytes are never hashed.
  if (now.size == then.size || !tailHash(file, seal.sealedEnd, hash) || hash != seal.tailHash)
    return "it was written again in place";
  seal.identity = now;  // it grew: a recorder still appending
  return "";
}

}  // namespace

bool sealFile(const RecordFile &file, int64_t wholeEnd, FileSeal &seal) {
  seal.sealedEnd = wholeEnd;
  return file.identity(seal.identity) && tailHash(file, wholeEnd, seal.tailHash);
}

std::string checkSeal(const RecordFile &file, FileSeal &seal) { return compare(file, seal, true); }

std::string checkReopened(const RecordFile &file, FileSeal &seal) { return compare(file, seal, false); }
