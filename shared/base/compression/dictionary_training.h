// Development aids around the built-in compression dictionary: a trainer that proposes a
// dictionary text from a folder of e-mails, and a measurement of how well kind-3
// compression does on such a folder. No part of the running system calls them; the
// dictionary in stored_formats.h is fixed and is never replaced by a trained one.
//
// Interface:
//   TrainCompressionDictionary(trainingFolder, outputFolder) -> messages read, or -1
//   MeasureCompressionRatio(trainingFolder)                  -> CompressionRatioReport
//
// Training reads every ".eml" file of the folder (names containing ".RunningOnEmpty" are
// skipped) as it is stored, raw: the header block and body go to one word table, the
// HTML sections ("<html" to "</html>") to another. Every 2000 messages the current top
// lists go to "mimedict.temp" and "htmldict.temp"; at the end the words that occur more
// than 3000 times (header and body) or 4000 times (HTML), without those that contain a
// word of the exclusion lists (proper names, places, products), are written to
// "dictmime.dat" as a quoted C text literal of at most 16384 bytes.
#ifndef SHARED_BASE_COMPRESSION_DICTIONARY_TRAINING_H
#define SHARED_BASE_COMPRESSION_DICTIONARY_TRAINING_H

#include <cstdint>

// The number of messages read; -1 when the folder cannot be listed or "dictmime.dat"
// cannot be written into outputFolder.
int32_t TrainCompressionDictionary(const char* trainingFolder, const char* outputFolder);

struct CompressionRatioReport {
  int32_t files = 0;            // ".eml" files compressed
  int64_t plainBytes = 0;       // their total size
  int64_t compressedBytes = 0;  // the total size of their kind-3 forms
  int32_t failures = 0;         // files that did not compress or read back unchanged
  // The result of compressing "testcompressfail.dat" of the folder (a sample kept when
  // compression once failed): 0 when it compressed and read back, a negative code of
  // CCompressedStr otherwise, 1 when there is no such file.
  int32_t sampleResult = 1;
};

// Compresses every ".eml" file of the folder with the built-in dictionary and checks
// that it decompresses to the same bytes.
CompressionRatioReport MeasureCompressionRatio(const char* trainingFolder);

#endif  // SHARED_BASE_COMPRESSION_DICTIONARY_TRAINING_H
