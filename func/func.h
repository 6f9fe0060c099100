// The routine library: one source file per routine, named as the system names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// ---------------------------------------------------------------- file search
void FuncFile(const char* pattern);
void FileFind(const char* pattern, char* dir, std::int16_t mode, std::int16_t row, std::int16_t col, std::int16_t last,
              std::int16_t* count);
void EnvArray(const char* dir, const char* name, std::int16_t width, std::int16_t* count);
void ArrInsert(const char* entry, std::int16_t width, std::int16_t* count);
void StrCompHL(const char* a, const char* b, std::int16_t a_first, std::int16_t a_last, std::int16_t b_first);
std::int16_t DosChk(char ch, std::int16_t* out);
void FileShow(std::int16_t i, bool show_count = true);
// The overflow entry's size text brought up to its bytes, after files were
// added to it without the count shown.
void FileShowText();
// The running count alone, as FileShow shows it.
void FileCountShow(std::uint64_t count);
// A byte count in width characters, right-justified with fill: in decimal when
// it fits, else in whole K, M, G ... (1,024-based, rounded up), so that a text
// never runs past its field and never shows less than the count. 0 is all fill.
void SizeStr(std::uint64_t value, char* text, std::int16_t width, char fill);
// Rounds the sizes of the file list up to whole clusters of drive into total
// and shows it at row 29, column 66; copy_size_err tells whether the unit was
// read. unit, when not 0, is the drive's cluster as the caller knows it (a
// diskette the command formats before it writes), and is not read.
void CopySizeRebuild(std::int16_t drive, std::uint64_t* total, std::uint64_t unit = 0);

// ---------------------------------------------------------------- text output and screen areas
std::int16_t getMode(std::int16_t* columns);
std::int16_t getPage();
void getxy(std::int16_t* col, std::int16_t* row, std::int16_t page);
void gotoxy(std::int16_t col, std::int16_t row, std::int16_t page);
void writChar(char ch, std::int16_t colour, std::int16_t page);
void writString(const char* text, std::int16_t colour, std::int16_t page);
void WrtStrVarLen(const char* text, std::int16_t colour, std::int16_t page, std::int16_t last);
void CalcXY(std::int16_t row, std::int16_t col, const char* text);
void ClrArea(std::int16_t row, std::int16_t col, std::int16_t colour, std::int16_t width);
void SetArea(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, std::int16_t colour);
void InpMes(std::int16_t row, std::int16_t col, const char* text);
void SetFactors();
void CurDirPrint(const char* text, std::int16_t row, std::int16_t col);

// ---------------------------------------------------------------- video mode and colours
std::int16_t GetVideoMode();
std::int16_t SetBestColorGraphicsMode();
void ReStorePalette();

// ---------------------------------------------------------------- mouse
void mouse(std::int16_t* ax, std::int16_t* bx, std::int16_t* cx, std::int16_t* dx);
void MouseInit();
void MouseCursorOn();
void MouseCursorOff();
void MouseGetStatus();
void MouseSetPos(std::int16_t row, std::int16_t col);
// Waits for a key or a mouse button: the key (an extended key's scan code,
// with *extended set when extended is given), 0 for a button (the buttons in
// m2), -1 when the input has ended.
int WaitKeyOrButton(bool* extended);

// ---------------------------------------------------------------- line editor
void StrAll(char* work, char* field, std::int16_t mode, std::int16_t width, std::int16_t row, std::int16_t col,
            std::int16_t first, std::int16_t last, std::int16_t at, std::int16_t file_switch,
            std::int16_t field_colour, std::int16_t cursor_colour, std::int16_t spare);

// ---------------------------------------------------------------- directory tree scan
void SetDosPath(const char* start);
// What the last scan left out, as the status row says it ("" for nothing):
// the table's own words when only the table was full, else how many
// directories were not listed and why.
std::string ScanLeftOutText();
void ResetEnv(std::int16_t unused, std::int16_t row);
void SetDTA(std::int16_t n);
void GetDTA(std::int16_t n, std::int16_t from_row, std::int16_t to_row);

// ---------------------------------------------------------------- the list table and its pages
void EnvPage(std::int16_t first_row, std::int16_t last_row, std::int16_t col1, std::int16_t col2, std::int16_t width);
void EnvPrint(std::int16_t first_row, std::int16_t last_row, std::int16_t col1, std::int16_t col2, std::int16_t width,
              std::int16_t index);
void EnvPrt(const char* text, std::int16_t row, std::int16_t col, std::int16_t width);

// ---------------------------------------------------------------- the directory picker
void EnvShowBuild();
void ShowDir();
void ShowItemSelect(std::int16_t top_row, std::int16_t bottom_row, std::int16_t col1, std::int16_t col2,
                    std::int16_t width, std::int16_t* unused, std::int16_t* row, std::int16_t* col);
void ItemRowCol(std::int16_t* row, std::int16_t* col, std::int16_t move, std::int16_t top_row, std::int16_t bottom_row,
                std::int16_t col1, std::int16_t col2, std::int16_t width);
void AlphaPosition(std::int16_t key, std::int16_t top_row, std::int16_t bottom_row, std::int16_t col1, std::int16_t col2,
                   std::int16_t width);
void ShowItem(std::int16_t row, std::int16_t col, const char* text, std::int16_t colour);

// ---------------------------------------------------------------- drive and directory entry fields
void InpDrive(char* field, std::int16_t msg_row, std::int16_t msg_col, std::int16_t msg_width, std::int16_t prompt_col,
              std::int16_t row, std::int16_t col, const char* prompt);
void InpDir(char* field, std::int16_t msg_row, std::int16_t msg_col, std::int16_t msg_width, std::int16_t prompt_col,
            std::int16_t row, std::int16_t col, const char* prompt, std::int16_t* result);

// ---------------------------------------------------------------- the executor's settings
// Decodes width characters of text from position first (1-based) into out,
// through inkey; never reads past the text's terminator.
void StrInt(const char* text, std::int16_t first, std::int16_t width, std::int16_t* out);
