/*
 * Each RecordFile member hands its one handle to the matching positioned-file call. open closes
 * any earlier handle first, and close puts kNoPositionedFile back, so isOpen then reports false.
 */
#include "record/record_file.h"

bool RecordFile::open(const std::string &utf8Name) {
  close();
  handle_ = openPositioned(utf8Name.c_str());
  return isOpen();
}

long long RecordFile::readAt(int64_t offset, char *buffer, size_t length) const {
  return readPositioned(handle_, offset, buffer, length);
}

long long RecordFile::size() const { return positionedFileSize(handle_); }

long long RecordFile::ageMs() const { return positionedFileAgeMs(handle_); }

bool RecordFile::identity(FileIdentity &identity) const { return positionedFileIdentity(handle_, identity); }

void RecordFile::close() {
  closePositioned(handle_);
  handle_ = kNoPositionedFile;
}
