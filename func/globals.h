// The shared globals of the routine library. Each program's main module
// defines them by including this file with QX_DEFINE_GLOBALS set; every other
// file sees the declarations only. One list, so the two cannot drift apart.
#pragma once

#include <cstdint>

#ifdef QX_DEFINE_GLOBALS
#define QX_GLOBAL(decl, ...) extern decl; decl __VA_ARGS__
#else
#define QX_GLOBAL(decl, ...) extern decl
#endif

// Shared result variables.
QX_GLOBAL(std::int16_t ilen, = 0);        // length of an accepted field, 0 on cancel
QX_GLOBAL(std::int16_t l, = 0);           // 1 when an accepted field is blank
QX_GLOBAL(std::int16_t ch, = 0);          // the last key read
QX_GLOBAL(std::int16_t comp_result, = 0); // StrComp: 0 equal, 1 different
QX_GLOBAL(std::int16_t k, = 0);           // scratch word filled through its address

// Alphabet tables read by CharDec and ToUpCase.
QX_GLOBAL(const char alpha_upper[27], = "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
QX_GLOBAL(const char alpha_lower[27], = "abcdefghijklmnopqrstuvwxyz");
QX_GLOBAL(const std::int16_t dec_upper[26],
          = {65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77,
             78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90});
QX_GLOBAL(const std::int16_t dec_lower[26],
          = {97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
             110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122});

// Drive letters: drive n is element n - 1 (no terminator is part of the table).
QX_GLOBAL(const char drive_letters[27], = "ABCDEFGHIJKLMNOPQRSTUVWXYZ");

// Drive and directory state recorded by SetDosEnv.
QX_GLOBAL(std::uint16_t old_drive, = 0);
QX_GLOBAL(char cur_dir[52], = {});
QX_GLOBAL(char dos_dir[52], = {});
// Disk figures of old_drive; 64-bit so that large host disks are not clamped.
QX_GLOBAL(std::uint64_t t_clusters, = 0);
QX_GLOBAL(std::uint64_t a_clusters, = 0);
QX_GLOBAL(std::uint64_t sect_per_cluster, = 0);
QX_GLOBAL(std::uint64_t bytes_per_sect, = 0);

// Attribute classes of the file search.
QX_GLOBAL(char dos_attr_type[2], = " ");
QX_GLOBAL(std::int16_t dos_pos, = -1);
QX_GLOBAL(std::int16_t dos_start, = 0);
QX_GLOBAL(std::int16_t dos_end, = 0);
QX_GLOBAL(std::int16_t dos_ret, = 0);
QX_GLOBAL(const char dos_attr_val_code[8], = "NRHSDA ");
QX_GLOBAL(const char* const dos_attr_val_desc[7],
          = {"Normal", "Read Only", "Hidden", "System", "Sub Directories", "Archive", "All Files"});
QX_GLOBAL(const std::int16_t dos_attr_val_hex[7][8],
          = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
             {0x01, 0x03, 0x05, 0x07, 0x21, 0x23, 0x25, 0x27},
             {0x02, 0x03, 0x06, 0x07, 0x22, 0x23, 0x26, 0x27},
             {0x04, 0x05, 0x06, 0x07, 0x24, 0x25, 0x26, 0x27},
             {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
             {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27},
             {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}});

// The level list of the dialogue: six slots of a directory name.
QX_GLOBAL(char sep_dir[6][51], = {});

// ---------------------------------------------------------------- screen geometry and output
QX_GLOBAL(std::int16_t c_p, = 8);
QX_GLOBAL(std::int16_t r_p, = 16);
QX_GLOBAL(std::int16_t o_width, = 8);
QX_GLOBAL(float c_p_factor, = 1.0f);
QX_GLOBAL(float r_factor, = 1.0f);
QX_GLOBAL(float r_p_factor, = 1.0f);
QX_GLOBAL(std::int16_t x1_xy, = 0);
QX_GLOBAL(std::int16_t y1_xy, = 0);
QX_GLOBAL(std::int16_t x2_xy, = 0);
QX_GLOBAL(std::int16_t y2_xy, = 0);
QX_GLOBAL(std::int16_t page, = 0);
QX_GLOBAL(std::int16_t lchr, = 28);
QX_GLOBAL(std::int16_t lchr_sv, = 28);
QX_GLOBAL(char vline[130], = {});

// Colour set, assigned at every screen set-up.
QX_GLOBAL(std::int16_t bclr, = 0);
QX_GLOBAL(std::int16_t tclr, = 14);
QX_GLOBAL(std::int16_t alt_tclr, = 10);
QX_GLOBAL(std::int16_t htclr, = 15);
QX_GLOBAL(std::int16_t hwin, = 11);
QX_GLOBAL(std::int16_t border_clr, = 7);
QX_GLOBAL(std::int16_t blkchr, = ' ');

// ---------------------------------------------------------------- mouse
QX_GLOBAL(std::int16_t m1, = 0);
QX_GLOBAL(std::int16_t m2, = 0);
QX_GLOBAL(std::int16_t m3, = 0);
QX_GLOBAL(std::int16_t m4, = 0);
QX_GLOBAL(char mosyn[2], = "N");
QX_GLOBAL(std::int16_t mos_sup, = 'Y');

// ---------------------------------------------------------------- start-up and the cycle
QX_GLOBAL(std::int16_t newcursor, = 7);
QX_GLOBAL(std::int16_t oldcursor, = 0);
QX_GLOBAL(std::int16_t get_err, = 0);
QX_GLOBAL(std::int16_t cur_drv_no, = 0);
QX_GLOBAL(char drv_path[7], = {});
QX_GLOBAL(std::int16_t dir_change, = 0);
QX_GLOBAL(std::int16_t drive_no, = 0);

// The function code and its hit table.
QX_GLOBAL(char dos_func_code[2], = " ");
QX_GLOBAL(char dos_func_code_sav[4], = {});
QX_GLOBAL(std::int16_t frow[10], = {});
QX_GLOBAL(std::int16_t fcol[10], = {});
QX_GLOBAL(std::int16_t fend[10], = {});
QX_GLOBAL(std::int16_t fcd[10], = {});

// Field buffers of the form.
QX_GLOBAL(char dr_spec[4], = {});
QX_GLOBAL(char search_dir[52], = {});
QX_GLOBAL(char sub_dir[51], = {});
QX_GLOBAL(char to_dr_spec[4], = {});
QX_GLOBAL(char to_search_dir[51], = {});
QX_GLOBAL(char sub_sub_dir[52], = {});
QX_GLOBAL(char save_dir[52], = {});
QX_GLOBAL(char searchfile[52], = {});
QX_GLOBAL(char path_hold[52], = {});
// The name "new" is a C++ keyword, hence the trailing underscore. The
// line editor's work copy and the directory a search stands in.
QX_GLOBAL(char new_[52], = {});

// ---------------------------------------------------------------- directory tree scan
QX_GLOBAL(char filepath[192][51], = {});
QX_GLOBAL(char dir[75][51], = {});
QX_GLOBAL(char dir_sub[75][51], = {});
QX_GLOBAL(std::int16_t show_num, = 0);
QX_GLOBAL(std::uint8_t* ptr, = nullptr);
QX_GLOBAL(char* search_ptr, = nullptr);
// The scan's pattern: a table path, a backslash, "*.*" and the terminator.
QX_GLOBAL(char search_buf[56], = {});
// 1 when the last scan left directories out (a table or a level list full,
// or a path longer than a table row).
QX_GLOBAL(std::int16_t scan_truncated, = 0);
// The directories the last scan met and left out, by why: the table full, a
// level's list full, a path longer than a row; and whether what lay below
// them went unlisted too.
QX_GLOBAL(std::int32_t scan_left_table, = 0);
QX_GLOBAL(std::int32_t scan_left_level, = 0);
QX_GLOBAL(std::int32_t scan_left_long, = 0);
QX_GLOBAL(std::int16_t scan_left_below, = 0);
// What the menu's status row says while the table lacks directories of the drive.
QX_GLOBAL(const char too_many_dirs[53], = "Too Many Directories - Only The First 190 Are Listed");

// ---------------------------------------------------------------- the list table and the file search
// The rows of the list table. The last, kListRows - 1, is the file search's
// overflow entry; a page start of kListRows - 1 or more means the top.
inline constexpr int kListRows = 300;
QX_GLOBAL(char showarr[kListRows][51], = {});
QX_GLOBAL(char showsize[kListRows][9], = {});
// List paging state.
QX_GLOBAL(std::int16_t env_page, = 22);
QX_GLOBAL(std::int16_t env_page_num, = kListRows);
QX_GLOBAL(std::int16_t env_down, = 0);
QX_GLOBAL(std::int16_t type_switch, = 0);
QX_GLOBAL(std::uint64_t file_size, = 0);
QX_GLOBAL(std::int16_t comp_HL_result, = 0);
QX_GLOBAL(const char dos_char[10], = {':', '\\', '=', ';', '>', '*', '.', '?', 0, 0});
QX_GLOBAL(char inkey[52], = {});

// ---------------------------------------------------------------- file search
// The exact size behind each size text of showsize (a text shows a size of 9
// digits or more in K, M ...); the overflow entry holds the sum of the overflow files.
QX_GLOBAL(std::uint64_t showsize_bytes[kListRows], = {});
// The overflow files: how many of them are not empty, and the sum of their
// sizes each rounded up to 2^k bytes, so that a total rounds them one by one.
QX_GLOBAL(std::uint64_t over_files, = 0);
QX_GLOBAL(std::uint64_t over_round[32], = {});
// Files the running search has accepted, also past the 32,767 that the 16-bit
// show_num stops at; the running count shows this one.
QX_GLOBAL(std::uint64_t file_count, = 0);
// Times the last search brought the console up to date.
QX_GLOBAL(std::uint64_t search_syncs, = 0);
// Directories below the last search's source that no DOS path can name (past
// the 66 characters of a directory path): neither searched nor copied.
QX_GLOBAL(std::uint64_t search_too_deep, = 0);
// CopySizeRebuild: 0 the allocation unit was read; 1 the free-space query
// failed (its DOS error in copy_size_dos_err); 2 the disk reported no cluster
// size. With 1 or 2 the total is worked out on the default unit and must not
// decide a room check.
QX_GLOBAL(std::int16_t copy_size_err, = 0);
QX_GLOBAL(std::int16_t copy_size_dos_err, = 0);
QX_GLOBAL(std::uint64_t copy_size_unit, = 0);

// ---------------------------------------------------------------- the parameter dialogue
QX_GLOBAL(char exec_dir[52], = {});
QX_GLOBAL(char from_sub_sav[52], = {});
QX_GLOBAL(char to_sub_sav[52], = {});
QX_GLOBAL(char dir_path[52], = {});
QX_GLOBAL(char work_str[130], = {});
QX_GLOBAL(std::int16_t pgdn, = 0);
// The caller's test of the path a directory field is about to enter or
// create (work_str, the entry joined): false refuses the entry as too long
// for the command the path goes into, before anything is made. None: every
// path work_str holds is taken.
QX_GLOBAL(bool (*dir_path_fits)(const char* path), = nullptr);
QX_GLOBAL(std::int16_t s, = 0);
QX_GLOBAL(std::int16_t sub_switch, = 0);
QX_GLOBAL(std::int16_t from_drive, = 0);
// Byte totals of the copy check, 64-bit so that large sets are not wrapped.
QX_GLOBAL(std::uint64_t bytes_to_copy, = 0);
QX_GLOBAL(std::uint64_t from_copy_bytes, = 0);
QX_GLOBAL(std::uint64_t to_copy_bytes, = 0);
QX_GLOBAL(std::int16_t rw, = 17);
QX_GLOBAL(std::int16_t cl, = 4);

// ---------------------------------------------------------------- the executor's arguments
QX_GLOBAL(char parm_1[2], = {});
QX_GLOBAL(char parm_2[52], = {});
QX_GLOBAL(char parm_3[52], = {});
QX_GLOBAL(char parm_4[13], = {});
QX_GLOBAL(char to_searchfile[52], = {});

// ---------------------------------------------------------------- the executor
QX_GLOBAL(char work_str_save[130], = {});  // the command line while the search uses work_str
QX_GLOBAL(std::int16_t dos_drive, = 0);    // drive of dos_dir, where the commands run
QX_GLOBAL(std::int16_t to_drive, = 0);
// What the target reports, 64-bit: a large disk must not wrap the room test.
QX_GLOBAL(std::uint64_t t_bytes, = 0);
QX_GLOBAL(std::uint64_t a_bytes, = 0);
QX_GLOBAL(std::int16_t disk_point, = 0);
QX_GLOBAL(std::uint64_t number_of_diskettes, = 0);
