// Reads every frame of a record file with the record reader and nothing
// else: the C++ floor that the Python module's reading is measured against.
#include <cstdio>

#include "record/record_reader.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "Usage: read_record RECORD\n");
    return 2;
  }
  FILE *file = fopen(argv[1], "rb");
  if (file == nullptr) return 1;
  RecordReader reader = openRecordFile(file);
  static RecordFrame frame;
  long frames = 0;
  while (readRecordFrame(reader, frame)) frames++;
  fclose(file);
  printf("%ld\n", frames);
  return reader.error.empty() && reader.readError.empty() ? 0 : 1;
}
