// Making a text usable as one file name.
//
// Interface:
//   SanitiseFileNameBuf(CXStr text, alsoDot, strict), SanitiseFileName(CStr text,
//   alsoDot, strict)  in place.
//     Not strict: each of ; * : / \ < " ' ` ? ! > | 0xA6 CR LF TAB (and a zero byte)
//       becomes '_'; every other byte stays, bytes from 0x80 up and other control
//       bytes included.
//     Strict: CStr::SanitizeFileName's strict form (the long set, '.' too with alsoDot,
//       every byte from 0x80 up become '_'; bytes 1 to 31 become '0').
//   Either way a result of "." or ".." has its dots made '_', so the name never means
//   the folder itself or its parent.
//
// Security: the result holds no '/' or '\\' and is never "." or "..", so a sanitised
// name joined to a folder stays inside that folder.
#ifndef SHARED_BASE_FILES_FILE_NAME_SANITISE_H
#define SHARED_BASE_FILES_FILE_NAME_SANITISE_H

class CStr;
class CXStr;

void SanitiseFileNameBuf(CXStr& text, bool alsoDot, bool strict);
void SanitiseFileName(CStr& text, bool alsoDot, bool strict);

#endif  // SHARED_BASE_FILES_FILE_NAME_SANITISE_H
