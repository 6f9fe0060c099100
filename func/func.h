// The routine library: one source file per routine, named as the system names it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "func/globals.h"

// ---------------------------------------------------------------- fixed-width strings
void StrCopy(char* target, const char* source, std::int16_t first, std::int16_t last, std::int16_t at);
void StrBlank(char* field, std::int16_t first, std::int16_t last);
void StrTerm(char* field, std::int16_t width, std::int16_t* out_index);
void UnTerm(char* field, std::int16_t width);
void StrBlankCheck(const char* field, std::int16_t width, std::int16_t* out_flag);
void FindLength(const char* field, std::int16_t* out_index, std::int16_t width);
void StrComp(const char* text1, const char* text2, std::int16_t first, std::int16_t last, std::int16_t at,
             std::int16_t ignore_case);
char ToUpCase(char* text, char ch, std::int16_t mode);
std::int16_t CharDec(char ch, std::int16_t* out_code);
void BumpChar(char* text, std::int16_t width, char fill);
void DecStr(std::int64_t value, char* text, std::int16_t width, char fill);
int SortRet(const void* element1, const void* element2);

// ---------------------------------------------------------------- drive and directory state
char* SetDosEnv();
std::int16_t ChangeDrive(std::int16_t drive, const char* dir);
// Splits a path at its last backslash; never writes past the output buffers.
void PathFileSized(const char* path, char* dir_out, std::size_t dir_size, char* name_out, std::size_t name_size);
template <std::size_t N, std::size_t M>
inline void PathFile(const char* path, char (&dir_out)[N], char (&name_out)[M]) {
  PathFileSized(path, dir_out, N, name_out, M);
}
void AddSlash(char* field, std::int16_t width);
void UnSlash(char* field, std::int16_t width);

// ---------------------------------------------------------------- path joining and splitting
// Appends a level to a zero-terminated path of room bytes. A join that would not
// fit leaves the path as it was and gives -1 (also in ilen).
std::int16_t PathBuildSized(char* path, std::size_t room, const char* text);
template <std::size_t N>
inline std::int16_t PathBuild(char (&path)[N], const char* text) {
  return PathBuildSized(path, N, text);
}
void DriveDirSub(const char* path, char* drive, char* dir, char* rest, std::int16_t dir_width,
                 std::int16_t rest_width);

// ---------------------------------------------------------------- attribute classes
void DosAttrCheck(std::int16_t* pos, std::int16_t* start, std::int16_t* end);
void DosHexCheck(std::int16_t* ret, std::int16_t attr);
