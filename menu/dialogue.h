// The parameter dialogue's steps and the small helpers they share. Each step
// works on the globals of the form and names the step that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "func/func.h"

// Where the dialogue stands, in the order a full dialogue takes the steps;
// kLaunch and kPrompt are its two ends.
enum class Step {
  kPicker,          // the start: the defaults and the directory picker
  kFromDrive,
  kFromDir,
  kFromLevels,      // the from-sub-directories, one level at a time
  kFromEnd,         // the from side complete: its chain shown
  kSubDirsQuestion, // "Do You Want To Include Sub Directories"
  kToDrive,
  kToDefaults,      // Copy and Xcopy: the to side mirrors the source
  kToDir,
  kToLevels,
  kLaunch,
  kPrompt,          // back to the function-code prompt
};

// Each step runs its field or question and names the step that follows.
Step StepPicker();
Step StepFromDrive();
Step StepFromDir();
Step StepFromLevels();
Step StepFromEnd();
Step StepSubDirsQuestion();
Step StepToDrive();
Step StepToDefaults();
Step StepToDir();
Step StepToLevels();

// The code of the dialogue ('0' to '7').
inline char Code() { return dos_func_code[0]; }

// The message rows 12 and 13 cleared after every field.
void ClearMessageRows();
// A field's value at row, column 30, in the form's 28 columns.
void ShowValue(std::int16_t row, const char* text, std::int16_t colour);
// Wipes cells from column 30 of a row.
void EraseValue(std::int16_t row, std::int16_t cells);
// A chain of levels at row, column 30, up to the legend.
void ShowChain(std::int16_t row, const char* chain);
// Wipes every cell a chain may take.
void EraseChain(std::int16_t row);
// The current directory of drive_no on row 15.
void RefreshCurDir();
// Trailing blanks off work_str.
void TrimWorkStr();
// Trailing blanks off a text (at most width characters looked at).
void TrimText(char* text, std::size_t width);
bool BlankText(const char* text, std::size_t width);
// text = source, cut to room - 1 characters.
void CopyText(char* text, std::size_t room, const char* source);
// The drive in memory, "C:".
void DriveInMemory(char* field);
// The root of a drive, C:\, into a path of at least 4 bytes.
void DriveRoot(char* path, const char* drive);
// Appends a level to a path with one backslash between (none doubled after
// a root); a blank text adds nothing. false, the path unchanged, when the
// result would not fit in room bytes.
bool JoinLevel(char* path, std::size_t room, const char* text);
template <std::size_t N>
inline bool JoinLevel(char (&path)[N], const char* text) {
  return JoinLevel(path, N, text);
}
// DriveDirSub, with the level list blanked whole before it.
void SplitPath(const char* path, char* drive, char* dir, char* rest);
// The level list.
inline constexpr std::int16_t kLevels = 6;
void BlankLevels();
bool LevelBlank(std::int16_t at);
// Takes level at of the list into a 50-wide field: its first name. A slot
// that holds several names (the last slot keeps all that lies deeper) hands
// the others on to the next slot, or keeps them when it is the last.
void TakeLevel(std::int16_t at, char* field);
// The level after at: at again while its slot still holds names.
std::int16_t NextLevel(std::int16_t at);
// True when the user kept the directory the picker set.
bool PickKept();
// InpDir for a field of a side at row, with the form's message rows: a path
// too long for the side's argument is refused in the field, and a directory
// made on the from side sets from_dir_change.
void SideInpDir(char* field, std::int16_t row, const char* prompt, bool from_side);
// The level loop of both sides: offers level s of the list in the side's
// field, asks it, refuses a level whose path would not fit the command, and
// joins each accepted level to exec_dir (and on the from side to dir_path).
// Ends with a blank level or, on the from side, when the picked path's levels
// run out; ESC erases the field and ends it too.
enum class LevelsEnd { kComplete, kEscape };
LevelsEnd AskLevels(bool from_side);
// "Path Too Long For The Command": the path on row 12, the message on row
// 13, a key, both rows cleared.
void RefusePath(const char* path);
