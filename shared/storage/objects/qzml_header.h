// The 26-byte header that begins every QZVML object file (stored e-mails above all), and
// the name of such a file in its queue's folder.
//
// Interface:
//   FormatQzmlHeader(typeWord, contentLength, out)  the 26 header bytes;
//   WriteQzmlHeader(stream, typeWord, contentLength) the same, written to a stream;
//   QzmlHeaderHasTypeWord(bytes, count, typeWord)    the one check readers make.
//
// Layout: "QZVML", the format version "100", the type word (eight characters, padded
// with blanks: "EMAIL   " for e-mails), and the length of the content behind the header
// right-aligned in ten characters ("%10ld"), or "LLLLLLLLLL" while the writer does not
// know it yet (kQzmlLengthUnknown); such a writer later patches the ten bytes at
// kQzmlLengthOffset with CByteStream::WriteLengthField.
//
// Security: a type word longer than eight characters or a length that needs more than
// ten digits is refused, so the header never grows and shifts the content behind it.
#ifndef SHARED_STORAGE_OBJECTS_QZML_HEADER_H
#define SHARED_STORAGE_OBJECTS_QZML_HEADER_H

#include <cstdint>

class CByteStream;

inline constexpr int32_t kQzmlHeaderSize = 26;
inline constexpr char kQzmlMagic[] = "QZVML";
inline constexpr char kQzmlFormatVersion[] = "100";
inline constexpr int32_t kQzmlTypeWordOffset = 8;
inline constexpr int32_t kQzmlTypeWordLength = 8;
inline constexpr int32_t kQzmlLengthOffset = 16;
inline constexpr char kQzmlLengthPlaceholder[] = "LLLLLLLLLL";
inline constexpr char kQzmlEmailTypeWord[] = "EMAIL   ";
// The bytes a reader takes in to learn the type: magic, version and type word.
inline constexpr int32_t kQzmlTypePrefixSize = kQzmlTypeWordOffset + kQzmlTypeWordLength;
// contentLength for a header whose length field is the placeholder.
inline constexpr int64_t kQzmlLengthUnknown = -1;

// Writes the kQzmlHeaderSize bytes (no terminator) into out. False (out untouched) for a
// null type word or one longer than eight characters, or a length below -1 or above ten
// digits.
bool FormatQzmlHeader(const char* typeWord, int64_t contentLength, char* out);

// FormatQzmlHeader, then the bytes to the stream: the stream's result, or -2 when the
// header was refused.
int32_t WriteQzmlHeader(CByteStream& stream, const char* typeWord, int64_t contentLength);

// True when the first count bytes reach past the type word and bytes 8 to 15 are the
// eight characters of typeWord.
bool QzmlHeaderHasTypeWord(const char* bytes, int32_t count, const char* typeWord);

#endif  // SHARED_STORAGE_OBJECTS_QZML_HEADER_H
