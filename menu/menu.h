// The menu program's own routines: the form, the function-code selection,
// the parameter dialogue and the launch of the executor.
#pragma once

#include <cstddef>
#include <cstdint>

void Set_Back_Screen();
void MosFuncInput();
void MosDesFind(std::int16_t y, std::int16_t x);
// Fills the hit table of the function-code legend.
void FillFuncTable();

// The parameter dialogue for the code in dos_func_code: true when it ended
// complete (the launch comes next), false when the user left it with ESC on
// the from-drive field.
bool ParameterDialogue();
// Starts the executor with the dialogue's answers and waits for it; shows the
// error line and waits for a key when it cannot be started.
void Launch();
// The four arguments, composed without ever passing the room given: the source
// from the from-drive and the from path (a full path "C:\UTIL\BIN", a drive, or
// empty), the target from the to-directory and the chain of levels below it.
// false when the text would not fit in room bytes.
bool ComposeSource(const char* path, char* out, std::size_t room);
bool ComposeTarget(const char* dir, const char* chain, char* out, std::size_t room);
void ComposeSettings(char* out);
// drv_path for a drive, then the scan notice and the scan of its tree.
void ScanDriveTree(std::int16_t drive);
// 1 when the dialogue created a directory on its from side: always on the
// drive in memory, whose tree is then out of date.
extern std::int16_t from_dir_change;
