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

// List paging state.
QX_GLOBAL(std::int16_t env_page, = 22);
QX_GLOBAL(std::int16_t env_page_num, = 300);
QX_GLOBAL(std::int16_t env_down, = 0);

// The level list of the dialogue: six slots of a directory name.
QX_GLOBAL(char sep_dir[6][51], = {});
